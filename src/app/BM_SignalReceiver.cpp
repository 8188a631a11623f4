/*
 * Flattens a belongings record, field by field, into a string-keyed map and posts it synchronously
 * from the reporting thread. Each report first enters the gate that Detach closes, so the gate
 * decides whether the manager is touched at all. UID and MAC bytes travel as pointers into buffers
 * local to the call, and the other fields as values wrapped in QVObj.
 */
#include "app/BM_SignalReceiver.h"

#include <cstdint>
#include <vector>

#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "domain/BelongingsRecord.h"

namespace {

// The record's bytes as a copy that lives through the post; null without bytes.
QVObj ScanBytes(const uint8_t* bytes, int32_t length, std::vector<uint8_t>* copy) {
  // The cast keeps the null a pointer value, so the key is still present in the map; a length of 0
  // or -1 ends here, while 6 copies six bytes.
  if (bytes == nullptr || length < 1) return QVObj(static_cast<void*>(nullptr));
  copy->assign(bytes, bytes + length);
  return QVObj(static_cast<void*>(copy->data()));
}

}  // namespace

BM_SignalReceiver::BM_SignalReceiver(NotificationManager* manager) : m_Manager(manager) {}

void BM_SignalReceiver::OnScanStatus(QVLiveDomain* domain, int status, BelongingsRecord& record) {
  // Held until the function returns, so Detach's wait covers the post itself as well as the
  // filling of the map.
  HandlerGate::Pass pass(m_Gate);
  if (!pass) return;
  // These buffers must stay in function scope: the map holds raw pointers into them, which dangle
  // once this call returns.
  std::vector<uint8_t> uid;
  std::vector<uint8_t> mac;
  Map info;
  info["Status"] = QVObj(static_cast<int32_t>(status));
  info["m_bValid"] = QVObj(record.m_bValid);
  info["m_DefaultFeature"] = QVObj(record.m_DefaultFeature);
  info["m_SupportedFeatures"] = QVObj(record.m_SupportedFeatures);
  info["m_WantedFeature"] = QVObj(static_cast<int32_t>(1));
  info["m_Name"] = QVObj(record.m_Name);
  info["m_Password"] = QVObj(record.m_Password);
  info["m_Address"] = QVObj(record.m_Address);
  info["m_Options"] = QVObj(record.m_Options);
  info["m_Port"] = QVObj(record.m_Port);
  info["m_DeviceType"] = QVObj(record.m_DeviceType);
  info["m_DiscoveringState"] = QVObj(record.m_DiscoveringState);
  info["m_CommWay"] = QVObj(record.m_CommWay);
  info["m_UIDLength"] = QVObj(record.m_UIDLength);
  info["m_UID"] = ScanBytes(record.m_UID, record.m_UIDLength, &uid);
  info["m_MACLength"] = QVObj(record.m_MACLength);
  info["m_MAC"] = ScanBytes(record.m_MAC, record.m_MACLength, &mac);
  info["jid"] = QVObj(record.jid);
  info["serverType"] = QVObj(record.serverType);
  info["xmppSupport"] = QVObj(record.xmppSupport);
  info["xfOptions"] = QVObj(record.xfOptions);
  info["wanIP"] = QVObj(record.wanIP);
  info["wanAuthPort"] = QVObj(static_cast<int32_t>(record.wanAuthPort));
  info["wanVideoPort"] = QVObj(static_cast<int32_t>(record.wanVideoPort));
  info["wanAudioPort"] = QVObj(static_cast<int32_t>(record.wanAudioPort));
  info["DomainHandle"] = QVObj(static_cast<void*>(domain));
  info["m_Attr"] = QVObj(static_cast<int32_t>(record.m_Attr));
  info["m_Version"] = QVObj(record.m_Version);
  m_Manager->PostNotification(kQVNotificationBelongingsScanStatus, info);
}

bool BM_SignalReceiver::Detach(int waitMs) { return m_Gate.Close(waitMs); }
