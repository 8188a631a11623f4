/*
 * Converts between the Qt types the windows use and the std::string and raw-pointer members of the
 * wrapped record. Text is converted anew on each read and write, with nothing cached. UID and MAC
 * lengths can wait in the wrapper until their bytes are set, so a length has to be set before its
 * bytes.
 */
#include "app/BelongingsRecordApple.h"

#include <QByteArray>

#include <string>


namespace {

// The explicit size keeps embedded zero bytes. Malformed UTF-8 decodes to replacement characters,
// so reading such a text and writing it back changes the stored bytes.
QString RecordText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string RecordBytes(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace

BelongingsRecordApple::BelongingsRecordApple() = default;

BelongingsRecordApple::BelongingsRecordApple(const BelongingsRecord& record)
    : m_BelongingsRecord(record) {}

// Held lengths are taken over too, including their absence, so a length pending here before the
// copy is dropped.
void BelongingsRecordApple::Copy(const BelongingsRecordApple& other) {
  m_BelongingsRecord = other.m_BelongingsRecord;
  m_HeldUIDLength = other.m_HeldUIDLength;
  m_HeldMACLength = other.m_HeldMACLength;
}

std::unique_ptr<BelongingsRecordApple> BelongingsRecordApple::copyWithZone() const {
  auto copy = std::make_unique<BelongingsRecordApple>();
  copy->Copy(*this);
  return copy;
}

bool BelongingsRecordApple::Validate() const { return m_BelongingsRecord.IsValid(); }

QString BelongingsRecordApple::m_Name() const { return RecordText(m_BelongingsRecord.m_Name); }
void BelongingsRecordApple::setM_Name(const QString& value) {
  m_BelongingsRecord.m_Name = RecordBytes(value);
}
QString BelongingsRecordApple::m_Password() const {
  return RecordText(m_BelongingsRecord.m_Password);
}
void BelongingsRecordApple::setM_Password(const QString& value) {
  m_BelongingsRecord.m_Password = RecordBytes(value);
}
QString BelongingsRecordApple::m_Address() const {
  return RecordText(m_BelongingsRecord.m_Address);
}
void BelongingsRecordApple::setM_Address(const QString& value) {
  m_BelongingsRecord.m_Address = RecordBytes(value);
}
QString BelongingsRecordApple::m_Options() const {
  return RecordText(m_BelongingsRecord.m_Options);
}
void BelongingsRecordApple::setM_Options(const QString& value) {
  m_BelongingsRecord.m_Options = RecordBytes(value);
}
QString BelongingsRecordApple::m_OwnerID() const {
  return RecordText(m_BelongingsRecord.m_OwnerID);
}
void BelongingsRecordApple::setM_OwnerID(const QString& value) {
  m_BelongingsRecord.m_OwnerID = RecordBytes(value);
}
QString BelongingsRecordApple::jid() const { return RecordText(m_BelongingsRecord.jid); }
void BelongingsRecordApple::setJid(const QString& value) {
  m_BelongingsRecord.jid = RecordBytes(value);
}
QString BelongingsRecordApple::serverType() const {
  return RecordText(m_BelongingsRecord.serverType);
}
void BelongingsRecordApple::setServerType(const QString& value) {
  m_BelongingsRecord.serverType = RecordBytes(value);
}

// The length is read before the hold is cleared. After setM_UIDLength(6), this call passes 6 and
// the bytes to SetUID, then the getter answers from the record again. Without a held length, the
// record's current one is reused.
void BelongingsRecordApple::setM_UID(const void* bytes) {
  const int32_t length = m_UIDLength();
  m_BelongingsRecord.SetUID(bytes, length);
  m_HeldUIDLength.reset();
}

// A held 0 still counts as held and hides the record's own length.
int32_t BelongingsRecordApple::m_UIDLength() const {
  return m_HeldUIDLength.value_or(m_BelongingsRecord.m_UIDLength);
}

// Works as setM_UID does, with a separate held length, so the two can be filled in either order.
void BelongingsRecordApple::setM_MAC(const void* bytes) {
  const int32_t length = m_MACLength();
  m_BelongingsRecord.SetMAC(bytes, length);
  m_HeldMACLength.reset();
}

int32_t BelongingsRecordApple::m_MACLength() const {
  return m_HeldMACLength.value_or(m_BelongingsRecord.m_MACLength);
}

// The cast cannot check its input: the pointer must have started as a QVLiveDomain*. Only the
// pointer is stored.
void BelongingsRecordApple::setDomainHandle(void* value) {
  m_BelongingsRecord.DomainHandle = static_cast<QVLiveDomain*>(value);
}
