/*
 * Converts frames at their own size, reading source rows at a stored pitch that may exceed the
 * pixel data. The pitch is derived from each applied configuration and can be replaced by a
 * row-pitch record or a posted property; the latest write wins.
 */
#include "media/VSPVideoFilterIppPitch.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "base/Logging.h"

VSPVideoFilterIppPitch::VSPVideoFilterIppPitch(NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(VS_Config_RowPitch, QVObj(uint32_t{0}));
  RememberSizes();
}

VSPVideoFilterIppPitch::~VSPVideoFilterIppPitch() { RemoveProperty(VS_Config_RowPitch); }

bool VSPVideoFilterIppPitch::SetConfig(tVideoConfig* config) {
  VSPVideoFilterIpp::SetConfig(config);
  DeriveRowPitch();
  RememberSizes();
  LOG(LS_INFO) << "init - " << SizesText();
  return true;
}

bool VSPVideoFilterIppPitch::Reconfigure(tVideoConfig* config) {
  if (config == nullptr) return true;
  if (config->Type == kVideoConfigRowPitch) {
    m_RowPitch = config->RowPitch;
  } else if (ApplyConfig(*config)) {
    // A full record overwrites an announced pitch, so a notice has to follow the configuration it
    // belongs to.
    DeriveRowPitch();
    RememberSizes();
  }
  LOG(LS_INFO) << "reconfig - " << SizesText();
  return true;
}

void VSPVideoFilterIppPitch::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key == VS_Config_RowPitch && value.IsNumeric()) m_RowPitch = value.ToUInt32();
  LOG(LS_INFO) << "OnConfigChanged - " << SizesText();
}

int VSPVideoFilterIppPitch::Process(int bitsPerPixel, const void* source, void* planes) {
  // The pitch is loaded once per call, so a change from another thread never splits a frame. It is
  // capped because the step is an int.
  ProcessInto(bitsPerPixel, static_cast<const uint8_t*>(source),
              static_cast<uint8_t* const*>(planes),
              static_cast<int>(std::min<uint32_t>(m_RowPitch.load(), INT32_MAX)), false);
  return 0;
}

void VSPVideoFilterIppPitch::DeriveRowPitch() {
  // For example, 1920 pixels of 4 bytes give 7680.
  m_RowPitch =
      static_cast<uint32_t>(m_IppSrcSize[0]) *
      static_cast<uint32_t>(SourceBytesPerPixel(static_cast<int>(m_VideoCfg.SrcBitsPerPixel)));
}

void VSPVideoFilterIppPitch::RememberSizes() {
  // The text is prepared here so that OnConfigChanged can log it without reading the rectangles.
  std::ostringstream text;
  text << "m_IppSrcRect(" << m_IppSrcRect[2] << "," << m_IppSrcRect[3] << "),  m_IppDstRect("
       << m_IppDstRect[2] << "," << m_IppDstRect[3] << "), m_VideoCfg(" << m_IppDstSize[0] << ","
       << m_IppDstSize[1] << ")";
  std::lock_guard<std::mutex> lock(sizes_mutex_);
  sizes_text_ = text.str();
}

std::string VSPVideoFilterIppPitch::SizesText() {
  std::lock_guard<std::mutex> lock(sizes_mutex_);
  return sizes_text_;
}
