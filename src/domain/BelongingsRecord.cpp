/*
 * Gives the record value semantics although it holds two raw buffers. Plain fields and strings are
 * copied one by one, while both buffers pass through Assign, which replaces pointer and length
 * together. A new field therefore has to be added to the default constructor and to
 * CopyScalarsAndTexts, or copies will silently lack it.
 */
#include "domain/BelongingsRecord.h"

#include <algorithm>
#include <cstring>

BelongingsRecord::BelongingsRecord()
    : m_bValid(false),
      m_DefaultFeature(0),
      m_SupportedFeatures(0),
      m_WantedFeature(0),
      m_FeatureOptions(kFeatureOptionsUnset),
      m_Port(0),
      m_DeviceType(0),
      m_DiscoveringState(0),
      m_CommWay(0),
      m_UID(nullptr),
      m_UIDLength(0),
      m_MAC(nullptr),
      m_MACLength(0),
      m_Attr(0),
      xmppSupport(false),
      xfOptions(0),
      wanIP(0),
      wanAuthPort(0),
      wanVideoPort(0),
      wanAudioPort(0),
      DomainHandle(nullptr),
      m_Version(0),
      m_ExtValues{},
      m_ExtFlag(false) {}

// Delegating first is essential: the assignment frees the old buffers, so both pointers must
// already be null rather than indeterminate.
BelongingsRecord::BelongingsRecord(const BelongingsRecord& other) : BelongingsRecord() {
  *this = other;
}

BelongingsRecord& BelongingsRecord::operator=(const BelongingsRecord& other) {
  // Freeing the own buffers first would leave a self-assignment copying freed bytes.
  if (this == &other) return *this;
  CopyScalarsAndTexts(other);
  SetUID(other.m_UID, other.m_UIDLength);
  SetMAC(other.m_MAC, other.m_MACLength);
  return *this;
}

BelongingsRecord::~BelongingsRecord() {
  delete[] m_UID;
  delete[] m_MAC;
}

void BelongingsRecord::SetUID(const void* data, int length) {
  Assign(&m_UID, &m_UIDLength, data, length);
}

void BelongingsRecord::SetMAC(const void* data, int length) {
  Assign(&m_MAC, &m_MACLength, data, length);
}

// Serves both buffers, so the cut and the empty case are the same for each.
void BelongingsRecord::Assign(uint8_t** buffer, int32_t* length, const void* data, int size) {
  // Copy before freeing: |data| may point into the buffer being replaced.
  uint8_t* copy = nullptr;
  int32_t kept = 0;
  if (data && size > 0) {
    // An input of 300 bytes is cut to 256, and 256 is also the stored length; a size of 0 skips
    // this block and leaves null and 0.
    kept = std::min(size, kMaxIdLength);
    copy = new uint8_t[kept];
    std::memcpy(copy, data, static_cast<size_t>(kept));
  }
  // Reached only once the new copy exists, so an allocation that throws leaves the old buffer and
  // length intact. Deleting null is harmless.
  delete[] *buffer;
  *buffer = copy;
  *length = kept;
}

// Leaves out the UID and MAC pointers and their lengths: copied here, they would make two records
// free the same memory.
void BelongingsRecord::CopyScalarsAndTexts(const BelongingsRecord& other) {
  m_bValid = other.m_bValid;
  m_DefaultFeature = other.m_DefaultFeature;
  m_SupportedFeatures = other.m_SupportedFeatures;
  m_WantedFeature = other.m_WantedFeature;
  m_FeatureOptions = other.m_FeatureOptions;
  m_Name = other.m_Name;
  m_UserName = other.m_UserName;
  m_Password = other.m_Password;
  m_Address = other.m_Address;
  m_Options = other.m_Options;
  m_OwnerID = other.m_OwnerID;
  m_Port = other.m_Port;
  m_DeviceType = other.m_DeviceType;
  m_DiscoveringState = other.m_DiscoveringState;
  m_CommWay = other.m_CommWay;
  m_Attr = other.m_Attr;
  jid = other.jid;
  serverType = other.serverType;
  xmppSupport = other.xmppSupport;
  xfOptions = other.xfOptions;
  wanIP = other.wanIP;
  wanAuthPort = other.wanAuthPort;
  wanVideoPort = other.wanVideoPort;
  wanAudioPort = other.wanAudioPort;
  DomainHandle = other.DomainHandle;
  m_Version = other.m_Version;
  std::copy(std::begin(other.m_ExtValues), std::end(other.m_ExtValues), std::begin(m_ExtValues));
  std::copy(std::begin(other.m_ExtStrings), std::end(other.m_ExtStrings),
            std::begin(m_ExtStrings));
  m_ExtFlag = other.m_ExtFlag;
}
