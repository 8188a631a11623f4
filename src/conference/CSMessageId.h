// The numbered messages of a conference controller's thread. Each is posted with
// the controller as handler and one of the CSPayload records (or none); the
// controller's OnMessage dispatches them.
#pragma once

#include <cstdint>

enum CSMessageId : uint32_t {
  kCSMsg_SetAttributes = 1,             // CSAttributesRequest
  kCSMsg_StartFeature = 2,              // CSStartRequest (outgoing login)
  kCSMsg_StopFeature = 3,               // CSNamedRequest
  kCSMsg_HostStartFeature = 4,          // CSStartRequest (host mode)
  kCSMsg_HostChannelStartFeature = 5,   // CSFeatureHandOver
  kCSMsg_SetupChannelStartFeature = 6,  // CSFeatureHandOver
  kCSMsg_FeatureStatus = 7,             // CSFeatureStatus
  kCSMsg_HostSuspendFeature = 8,        // CSNamedRequest
  kCSMsg_HostResumeFeature = 9,         // CSNamedRequest
  kCSMsg_SuspendFeature = 10,           // CSFeatureName
  kCSMsg_ResumeFeature = 11,            // CSFeatureName
  kCSMsg_SetStreamMode = 12,            // CSStreamModeRequest
  kCSMsg_EnableBlankDesktop = 13,       // CSFlag
  kCSMsg_SetFPS = 14,                   // CSNumber
  kCSMsg_SetBitrate = 15,               // CSNumber; ignored
  kCSMsg_JoinExchange = 16,             // CSExchangeNumber
  kCSMsg_OpenExchange = 17,             // CSCommandRequest
  kCSMsg_OpenMsgDataExchange = 18,      // CSCommandRequest
  kCSMsg_JoinDataExchange = 19,         // CSExchangeNumber
  kCSMsg_LeaveExchange = 20,            // CSExchangeNumber
  kCSMsg_LeaveDataExchange = 21,        // CSExchangeNumber
  kCSMsg_CommandReturned = 22,          // none; only wakes a waiting loop
  kCSMsg_TransactionTimeout = 23,       // none
  kCSMsg_RxSetStreamConfigBegin = 24,   // CSSynchronousRequest
  kCSMsg_RxSetStreamConfigDone = 25,    // CSSynchronousRequest
  kCSMsg_ArmFeatureChannels = 26,       // CSArmChannelsRequest
  kCSMsg_ExchangeOpened = 40,           // CSExchangesOpened
};
