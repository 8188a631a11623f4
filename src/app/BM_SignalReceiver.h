// Turns every status report of the belongings manager into the notification
// "QV_Notification_Belongings_Scan_Status" (keys below), posted on the reporting
// tracer's thread.
//
// Keys: "Status" int32; from the record "m_bValid" bool, "m_DefaultFeature" and
// "m_SupportedFeatures" uint32, "m_WantedFeature" int32 (always 1), "m_Name",
// "m_Password", "m_Address", "m_Options" strings, "m_Port", "m_DeviceType",
// "m_DiscoveringState", "m_CommWay", "m_UIDLength" int32, "m_UID" pointer (a copy of
// the bytes valid during the post; null without bytes), "m_MACLength", "m_MAC"
// likewise, "jid", "serverType" strings, "xmppSupport" bool, "xfOptions" int32,
// "wanIP" uint32, "wanAuthPort", "wanVideoPort", "wanAudioPort" int32,
// "DomainHandle" pointer (the reporting domain), "m_Attr" int32, "m_Version" uint32.
//
// Threading: OnScanStatus on the tracer's thread; Detach from any thread (no report
// is relayed afterwards; it returns once none is being relayed on another thread,
// bounded).
#pragma once

#include "services/HandlerGate.h"

class BelongingsRecord;
class NotificationManager;
class QVLiveDomain;

inline constexpr char kQVNotificationBelongingsScanStatus[] =
    "QV_Notification_Belongings_Scan_Status";

class BM_SignalReceiver {
 public:
  explicit BM_SignalReceiver(NotificationManager* manager);
  BM_SignalReceiver(const BM_SignalReceiver&) = delete;
  BM_SignalReceiver& operator=(const BM_SignalReceiver&) = delete;

  void OnScanStatus(QVLiveDomain* domain, int status, BelongingsRecord& record);
  bool Detach(int waitMs);

 private:
  NotificationManager* const m_Manager;
  HandlerGate m_Gate;
};
