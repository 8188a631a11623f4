/*
 * Turns one numbered section of a parsed feature-set file into a ProfileData record.
 * ReadPairingProfile checks the Enabled flag first, then copies text through ProfileString and ids
 * through ProfileHexId, which hands them to ParseHexId. A malformed id does not fail the read:
 * text without leading hexadecimal digits gives 0, the same as an absent id.
 */
#include "app/ProfileData.h"

#include <cstdio>

#include "core/FunConfigReader.h"

// Stops at the first other character and reports no error: " 0x1A2bz" skips the space and prefix,
// then gives 0x1A2B.
uint32_t ProfileData::ParseHexId(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  // A bare "0x" is skipped as a prefix too and leaves no digits, so it gives 0.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    // Each digit pushes the earlier ones up four bits; with nine digits the first falls off, so
    // "123456789" gives 0x23456789.
    value = (value << 4) | digit;
  }
  return value;
}

namespace {

QString ProfileString(const FunConfigReader& reader, const std::string& section,
                      const char* attribute) {
  // Keeps an absent attribute (null string) apart from one that is present.
  if (!reader.isAttributeExistInSection(attribute, section)) return QString();
  return QString::fromStdString(reader.stringForAttribute(attribute, section, std::string()));
}

// Calls |set| only when the attribute is present: an absent id stays 0.
template <typename Setter>
void ProfileHexId(const FunConfigReader& reader, const std::string& section, const char* attribute,
                  Setter set) {
  if (!reader.isAttributeExistInSection(attribute, section)) return;
  set(ProfileData::ParseHexId(reader.stringForAttribute(attribute, section, std::string())));
}

}  // namespace

std::shared_ptr<ProfileData> ReadPairingProfile(const FunConfigReader& reader, int n) {
  // The 13 letters, at most 11 characters of a 32-bit int and the terminator fit in 32 bytes.
  char name[32];
  std::snprintf(name, sizeof(name), "PairingWizard%d", n);
  const std::string section = name;
  if (!reader.boolValueForAttribute("Enabled", section, false)) return nullptr;
  auto profile = std::make_shared<ProfileData>();
  // The setters' lambdas capture this plain pointer; they run before ProfileHexId returns, while
  // |profile| holds the record.
  ProfileData* p = profile.get();
  p->setMode(ProfileString(reader, section, "DravelinMode"));
  p->setConfigPath(ProfileString(reader, section, "ConfigPath"));
  p->setCopyFile(reader.boolValueForAttribute("CopyFile", section, false));
  p->setCheckUsbLabel(reader.boolValueForAttribute("CheckUsbLabel", section, false));
  p->setLabelName(ProfileString(reader, section, "LabelName"));
  p->setCheckUsbVidPid(reader.boolValueForAttribute("CheckUsbVidPid", section, false));
  ProfileHexId(reader, section, "UsbVid", [p](uint32_t v) { p->setUsbVid(v); });
  ProfileHexId(reader, section, "UsbPid", [p](uint32_t v) { p->setUsbPid(v); });
  p->setCheckWifiVidPid(reader.boolValueForAttribute("CheckWifiVidPid", section, false));
  ProfileHexId(reader, section, "WifiVid", [p](uint32_t v) { p->setWifiVid(v); });
  ProfileHexId(reader, section, "WifiPid", [p](uint32_t v) { p->setWifiPid(v); });
  ProfileHexId(reader, section, "HidVid", [p](uint32_t v) { p->setHidVid(v); });
  ProfileHexId(reader, section, "HidPid", [p](uint32_t v) { p->setHidPid(v); });
  p->setMac(ProfileString(reader, section, "MAC"));
  p->setUpdateUrl(ProfileString(reader, section, "UpdateUrl"));
  return profile;
}
