// The conference-information feature (facility "QV_Feature_ConferenceInfo", type
// 3): what a computer asks for when it logs in for conference control. It sends no
// media and opens no media channels; it only takes the command and data services,
// over which the conference controller and the user interface talk to the receiver.
//
// States: 1000 made, 1001 after Init, 1002 after Start or Play, 1004 after Stop.
// The first kMsgExit message (posted to the owner thread by OnExitSignal with code
// 1007) marks it leaving and reports 1007 on SignalStatus; later ones are ignored.
//
// Ownership: the services and the hub are not owned.
//
// Threading: driven by its controller's thread (and the connecting thread before
// the controller starts); OnMessage runs on the owner thread given to Init.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/QVPlayerFeature.h"

class CommandService;
class DataService;

class QVConferenceInfo : public QVPlayerFeature {
 public:
  static constexpr uint32_t kSupportedOptions = 0x136;
  static constexpr uint32_t kDefaultOptions = 0x2;

  QVConferenceInfo();
  ~QVConferenceInfo() override;

  void OnMessage(talk_base::Message* msg) override;
  // Stores the owner thread; state 1001; true.
  bool Init(talk_base::Thread* owner, bool ownerSide) override;
  void SetStreamHub(QVStreamHub* hub) override;
  // Start; true.
  bool Play() override;
  // State 1002; true.
  bool Start() override;
  // Logs "Feature ConferenceInfo exited!"; state 1004.
  void Stop() override;
  uint32_t GetSupportedOptions() override { return kSupportedOptions; }
  uint32_t GetDefaultOptions() override { return kDefaultOptions; }
  uint16_t GetRequirement() override { return 0; }
  uint32_t GetServiceChannelFlags() override {
    return kQVServiceChannel_Command | kQVServiceChannel_Data;
  }
  // Keeps the command or data service by name; true for any name.
  bool SetServiceProvider(const std::string& name, void* service) override;
  bool IsRunning() override;
  // Running and not leaving.
  bool IsActive() override;
  // True: the controller does not publish it in the registry.
  bool IsPublished() override { return true; }
  // Overwrites the mask with 0: no media channels.
  void GetChannelTypes(uint32_t* mask) override;
  void SetPeerChannelFlags(uint32_t flags) override;
  // Code 1007 posts kMsgExit to the owner thread; other codes do nothing.
  void OnExitSignal(void* sender, int code) override;

  int GetState() const { return m_State.load(); }
  bool IsLeaving() const { return m_bLeaving.load(); }
  CommandService* GetCommandService() const { return m_pCommandService; }
  DataService* GetDataService() const { return m_pDataService; }
  uint32_t GetStoredPeerChannelFlags() const { return m_PeerChannelFlags; }

 private:
  uint32_t m_PeerChannelFlags = 0;
  talk_base::Thread* m_pOwnerThread = nullptr;
  std::atomic<int> m_State{kQVFeatureState_Created};
  std::atomic<bool> m_bLeaving{false};
  CommandService* m_pCommandService = nullptr;
  DataService* m_pDataService = nullptr;
};
