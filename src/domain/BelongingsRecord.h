// The record of one found receiver (a "belonging"): how to reach it, what it
// offers, what this computer wants from it and which domain reported it. Tracers
// fill records, the user interface edits them and hands them to the player, the
// broker turns them into authentication requests.
//
// Ownership: the record owns its UID and MAC buffers (set them only through SetUID
// and SetMAC, which keep each buffer and its length together); DomainHandle is not
// owned.
//
// Threading: none inside; a record is used by one thread at a time, and travels
// between threads by copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class QVLiveDomain;

class BelongingsRecord {
 public:
  // The longest UID or MAC buffer a record keeps; longer input is cut to it.
  static constexpr int kMaxIdLength = 256;
  static constexpr uint32_t kFeatureOptionsUnset = 0xFFFF;
  static constexpr int kExtValueCount = 9;
  static constexpr int kExtStringCount = 5;

  // Not valid, every number 0 except m_FeatureOptions (0xFFFF), empty strings, no
  // buffers, no domain.
  BelongingsRecord();
  // Every field copied; the buffers duplicated (none when the length is 0 or less);
  // DomainHandle copied as a pointer. Assigning a record to itself changes nothing.
  BelongingsRecord(const BelongingsRecord& other);
  BelongingsRecord& operator=(const BelongingsRecord& other);
  ~BelongingsRecord();

  // Usable for a log-in: a name, an address and a port.
  bool IsValid() const { return !m_Name.empty() && !m_Address.empty() && m_Port != 0; }

  // Replace a buffer with a copy of |length| bytes of |data| (cut to kMaxIdLength);
  // a null |data| or a length of 0 or less leaves no buffer.
  void SetUID(const void* data, int length);
  void SetMAC(const void* data, int length);

  bool m_bValid;
  uint32_t m_DefaultFeature;     // QVFeatureID
  uint32_t m_SupportedFeatures;  // QVFeatureID bits; 1024 marks an extended description
  uint32_t m_WantedFeature;      // QVFeatureID asked for when connecting
  uint32_t m_FeatureOptions;     // QVFeatureOption bits; kFeatureOptionsUnset when unset
  std::string m_Name;
  std::string m_UserName;
  std::string m_Password;  // the log-in code; never logged
  std::string m_Address;   // dotted IPv4 text on the LAN
  std::string m_Options;
  std::string m_OwnerID;   // this client's joiner id
  int32_t m_Port;          // the receiver's reception port
  int32_t m_DeviceType;
  int32_t m_DiscoveringState;  // 1 present, 0 gone, 2 played without a peer
  int32_t m_CommWay;
  uint8_t* m_UID;  // read-only here: see SetUID
  int32_t m_UIDLength;
  uint8_t* m_MAC;  // read-only here: see SetMAC
  int32_t m_MACLength;
  uint8_t m_Attr;  // bit 0: the receiver takes an empty log-in code
  std::string jid;
  std::string serverType;
  bool xmppSupport;
  int32_t xfOptions;
  uint32_t wanIP;
  uint16_t wanAuthPort;
  uint16_t wanVideoPort;
  uint16_t wanAudioPort;
  QVLiveDomain* DomainHandle;  // the reporting domain, not owned
  uint32_t m_Version;          // major << 16 | minor
  uint32_t m_ExtValues[kExtValueCount];
  std::string m_ExtStrings[kExtStringCount];
  bool m_ExtFlag;

 private:
  void CopyScalarsAndTexts(const BelongingsRecord& other);
  static void Assign(uint8_t** buffer, int32_t* length, const void* data, int size);
};
