// The facade's wrapper of one found receiver's record, the login record every
// window passes around, fills and hands to the server object. Its properties read
// and write the record's members directly; strings cross as UTF-8 (a null string
// stores the empty one).
//
// UID and MAC: a length set alone is held by the wrapper until the bytes come;
// setting the bytes then stores both together (BelongingsRecord::SetUID/SetMAC), so
// the record never claims bytes it has not got. The length getters answer a held
// length until then.
//
// Ownership: owns its record.
//
// Threading: one thread at a time.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "domain/BelongingsRecord.h"

class BelongingsRecordApple {
 public:
  // A record in its default state (not valid, feature options 0xFFFF, no bytes).
  BelongingsRecordApple();
  // A copy of |record| (bytes duplicated).
  explicit BelongingsRecordApple(const BelongingsRecord& record);
  BelongingsRecordApple(const BelongingsRecordApple&) = delete;
  BelongingsRecordApple& operator=(const BelongingsRecordApple&) = delete;

  // Deep copy of |other|'s record (and held lengths) into this one.
  void Copy(const BelongingsRecordApple& other);
  // A new wrapper filled by Copy from this one.
  std::unique_ptr<BelongingsRecordApple> copyWithZone() const;
  // A name, an address and a non-zero port.
  bool Validate() const;
  BelongingsRecord* GetBelongingsRecord() { return &m_BelongingsRecord; }
  const BelongingsRecord* GetBelongingsRecord() const { return &m_BelongingsRecord; }

  bool m_bValid() const { return m_BelongingsRecord.m_bValid; }
  void setM_bValid(bool value) { m_BelongingsRecord.m_bValid = value; }
  uint32_t m_DefaultFeature() const { return m_BelongingsRecord.m_DefaultFeature; }
  void setM_DefaultFeature(uint32_t value) { m_BelongingsRecord.m_DefaultFeature = value; }
  uint32_t m_SupportedFeatures() const { return m_BelongingsRecord.m_SupportedFeatures; }
  void setM_SupportedFeatures(uint32_t value) { m_BelongingsRecord.m_SupportedFeatures = value; }
  uint32_t m_WantedFeature() const { return m_BelongingsRecord.m_WantedFeature; }
  void setM_WantedFeature(uint32_t value) { m_BelongingsRecord.m_WantedFeature = value; }
  uint32_t m_FeatureOptions() const { return m_BelongingsRecord.m_FeatureOptions; }
  void setM_FeatureOptions(uint32_t value) { m_BelongingsRecord.m_FeatureOptions = value; }
  QString m_Name() const;
  void setM_Name(const QString& value);
  QString m_Password() const;
  void setM_Password(const QString& value);
  QString m_Address() const;
  void setM_Address(const QString& value);
  QString m_Options() const;
  void setM_Options(const QString& value);
  QString m_OwnerID() const;
  void setM_OwnerID(const QString& value);
  int32_t m_Port() const { return m_BelongingsRecord.m_Port; }
  void setM_Port(int32_t value) { m_BelongingsRecord.m_Port = value; }
  int32_t m_DeviceType() const { return m_BelongingsRecord.m_DeviceType; }
  void setM_DeviceType(int32_t value) { m_BelongingsRecord.m_DeviceType = value; }
  int32_t m_DiscoveringState() const { return m_BelongingsRecord.m_DiscoveringState; }
  void setM_DiscoveringState(int32_t value) { m_BelongingsRecord.m_DiscoveringState = value; }
  int32_t m_CommWay() const { return m_BelongingsRecord.m_CommWay; }
  void setM_CommWay(int32_t value) { m_BelongingsRecord.m_CommWay = value; }
  // The record's bytes (null when it has none).
  const uint8_t* m_UID() const { return m_BelongingsRecord.m_UID; }
  // Copies the held (or current) length's worth of bytes from |bytes|; null or a
  // length of 0 or less leaves no bytes.
  void setM_UID(const void* bytes);
  int32_t m_UIDLength() const;
  void setM_UIDLength(int32_t length) { m_HeldUIDLength = length; }
  const uint8_t* m_MAC() const { return m_BelongingsRecord.m_MAC; }
  void setM_MAC(const void* bytes);
  int32_t m_MACLength() const;
  void setM_MACLength(int32_t length) { m_HeldMACLength = length; }
  uint8_t m_Attr() const { return m_BelongingsRecord.m_Attr; }
  void setM_Attr(uint8_t value) { m_BelongingsRecord.m_Attr = value; }
  QString jid() const;
  void setJid(const QString& value);
  QString serverType() const;
  void setServerType(const QString& value);
  bool xmppSupport() const { return m_BelongingsRecord.xmppSupport; }
  void setXmppSupport(bool value) { m_BelongingsRecord.xmppSupport = value; }
  int32_t xfOptions() const { return m_BelongingsRecord.xfOptions; }
  void setXfOptions(int32_t value) { m_BelongingsRecord.xfOptions = value; }
  uint32_t wanIP() const { return m_BelongingsRecord.wanIP; }
  void setWanIP(uint32_t value) { m_BelongingsRecord.wanIP = value; }
  uint16_t wanAuthPort() const { return m_BelongingsRecord.wanAuthPort; }
  void setWanAuthPort(uint16_t value) { m_BelongingsRecord.wanAuthPort = value; }
  uint16_t wanVideoPort() const { return m_BelongingsRecord.wanVideoPort; }
  void setWanVideoPort(uint16_t value) { m_BelongingsRecord.wanVideoPort = value; }
  uint16_t wanAudioPort() const { return m_BelongingsRecord.wanAudioPort; }
  void setWanAudioPort(uint16_t value) { m_BelongingsRecord.wanAudioPort = value; }
  void* DomainHandle() const { return m_BelongingsRecord.DomainHandle; }
  void setDomainHandle(void* value);
  uint32_t m_Version() const { return m_BelongingsRecord.m_Version; }
  void setM_Version(uint32_t value) { m_BelongingsRecord.m_Version = value; }

 private:
  BelongingsRecord m_BelongingsRecord;
  std::optional<int32_t> m_HeldUIDLength;
  std::optional<int32_t> m_HeldMACLength;
};
