// The abstract playback controller: serves one peer. It runs the feature given at
// Init (and, in the conference controller, features started later by name, at most
// one per name), negotiates that feature's options, requirement and video size
// during authentication, stands between the domain's stream hub and the feature,
// and owns the feature until it ends. Concrete controllers are made by facility
// name through a QVPlaybackControllerFactory.
//
// How the player drives it: made by name; Init; SetName; the feature's
// SetBulletinBoard with GetBulletinBoard; then SetupFeature (no peer), or the
// broker's handshake with PrepareAuthRequest and OnAuthDone (client), or
// OnAuthRequest (host); SetStreamHub with the domain's hub (the feature gets the
// inner hub); SetServiceProvider; the feature's Init with GetThread; SignalStatus
// connected; Start. When the controller emits 1007 on SignalStatus the player drops
// and deletes it. A failure before Start makes the player delete it silently.
//
// Ownership: the controller owns its feature (from Init on) and its own board with
// the board's property sheet. A feature that exits is withdrawn, disconnected and
// deleted later, never inside its own SignalStatus: its delete is posted to the
// controller's thread when the exit is reported there, else kept until the
// controller's destructor. Not owned: the thread given to Init (the player's exec
// thread, which a controller never stops), the GUI delegate, hubs and services.
// The player never deletes a controller on the controller's own thread (it does so
// on the exec thread, the connecting thread or the thread that destroys the
// player), nor while the connecting thread is still inside its Start, so a
// concrete controller's destructor may stop and delete the thread it made;
// stopped from its own body, that thread would delete itself instead.
//
// Facility registry: a feature that does not answer true to IsPublished is
// published as a shared object under its type and name while the controller holds
// it. A controller withdraws only an entry it published itself, and only while the
// entry is still its feature, so one controller never removes another's entry.
//
// Threading: Init, SetName, SetStreamHub, SetServiceProvider and the client-side
// authentication hooks run on the connecting thread; OnAuthRequest on the player's
// exec thread; OnFeatureEvent on the thread that emits the feature's SignalStatus
// (features emit 1007 on their owner thread, the controller's thread). The base
// locks only its lists of published and retired features; concrete controllers
// serialise the rest of their work on their thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "wire/Broker_MSG_Auth.h"

namespace talk_base {
class Thread;
}

class BelongingsRecord;
class Map;
class QVCommandHandler;
class QVJob;
class QVJobEventHandler;
class QVObj;
class QVPBCGUIDelegate;
class QVPlayerFeature;
class QVPropertySheet;
class QVStreamHub;
struct QVPlayerBulletinBoard;

class QVPlaybackController : public talk_base::MessageHandler,
                             public sigslot::has_slots<sigslot::single_threaded> {
 public:
  using AuthRequestType = Broker_MSG_Auth::PayloadType::AuthRequestType;
  using AuthResponseType = Broker_MSG_Auth::PayloadType::AuthResponseType;

  QVPlaybackController();
  // Deletes a feature still held (withdrawing it from the registry first when this
  // controller published it), every exited feature not yet deleted, then the board
  // and its property sheet. Concrete controllers stop their own thread in their
  // destructor, before this runs.
  ~QVPlaybackController() override;

  // A controller that opens channels itself asks its features for their ChannelType
  // bits on the first and reports the opened mask on the second.
  sigslot::signal1<uint32_t*> SignalCollectChannelFlags;
  sigslot::signal1<uint32_t> SignalPeerChannelFlags;
  // (controller, state): 1007 when the controller has ended.
  sigslot::signal2<void*, int> SignalStatus;

  void OnMessage(talk_base::Message* msg) override = 0;
  // Stores |thread|, |feature| (owned from here on, also when Init fails) and
  // |kind|; makes the controller's own board from |playerBoard| (device type,
  // name, supported features, host name, user id; a new empty property sheet);
  // stores |hostMode|. False when the GUI delegate refuses the feature; otherwise
  // publishes the feature (see the class comment) and answers true.
  virtual bool Init(talk_base::Thread* thread, QVPlayerFeature* feature, uint32_t kind,
                    QVPlayerBulletinBoard* playerBoard, bool hostMode);
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Prepares the feature when there is no peer to negotiate with.
  virtual bool SetupFeature(QVPlayerFeature* feature) = 0;
  virtual QVPlayerFeature* GetFeature();
  // The held feature when its name is |name|, else null.
  virtual QVPlayerFeature* GetFeatureByName(const std::string& name);
  // Takes the hub the domain made for the peer; returns the hub the feature uses.
  virtual QVStreamHub* SetStreamHub(QVStreamHub* outer) = 0;
  virtual QVStreamHub* GetInnerStreamHub() = 0;
  virtual QVStreamHub* GetOuterStreamHub() = 0;
  // |service|: CommandService* or DataService* converted to void* (null unbinds).
  // Base: false.
  virtual bool SetServiceProvider(const std::string& name, void* service);
  // Base: false, |out| untouched.
  virtual bool GetServiceProvider(const std::string& name, void** out);
  virtual talk_base::Thread* GetThread();
  virtual QVPlayerBulletinBoard* GetBulletinBoard();
  // Client side: fills Requirements, Default, UsingServerVideoDim, Options, video
  // size, RequestFeature, DeviceID, PeerName and PBCName from the feature, the
  // board and |target|.
  virtual void PrepareAuthRequest(const BelongingsRecord& target, AuthRequestType& request);
  // Client side: applies the response's requirement, options and video size to the
  // feature (also when the feature rejects the requirement) and stores the peer's
  // DeviceID in the board.
  virtual void OnAuthDone(const BelongingsRecord& target, const AuthResponseType& response);
  // Host side: fills the response and applies the agreed words to the feature;
  // *accepted false only when the feature cannot meet the peer's requirement.
  virtual void OnAuthRequest(AuthRequestType& request, AuthResponseType& response, bool* accepted);
  // A command from the user interface.
  virtual bool Command(const std::string& name, Map& args, QVCommandHandler* handler) = 0;
  // Base: false.
  virtual bool IssueCommand2Peer(const std::string& name, Map& args, QVCommandHandler* handler,
                                 int exchangeId);
  // Base: null.
  virtual QVJob* IssueJob2Peer(const std::string& name, Map& args, QVJobEventHandler* handler);
  // Not owned; null removes it. True; false for a delegate set once the
  // controller's end was told (TakeDelegateForEnd), which it would never hear. A
  // call on another thread that read the former delegate just before may still
  // reach it: the delegate's owner keeps it until the controller is gone.
  virtual bool SetGUIDelegate(QVPBCGUIDelegate* delegate);
  // Base: false.
  virtual bool GetProperty(const std::string& name, QVObj& out);
  // Asks the controller to leave the message exchange |msgExchangeId| and the data
  // exchange |dataExchangeId| (0: not that one), which went offline; true when it
  // takes part in exchanges and was asked. Base: false.
  virtual bool LeaveExchanges(uint32_t msgExchangeId, uint32_t dataExchangeId);
  // The slot connected to the feature's SignalStatus. Only 1007 acts: closes the
  // feature's streams, stops it, tells the GUI delegate (1004), posts the check
  // point 5, withdraws, disconnects and retires the feature (deleted later), then
  // emits SignalStatus (this, 1007).
  virtual void OnFeatureEvent(void* feature, int state);

  // Connects the feature's SignalStatus to OnFeatureEvent and starts it; true
  // whatever Start answered (false only without a feature).
  bool StartFeature();
  // Closes every stream of the feature's hub and stops the feature.
  void CloseAllChannels();
  void SetName(const std::string& name) { m_Name = name; }
  const std::string& GetName() const { return m_Name; }
  bool IsHostMode() const { return m_bHostMode; }
  uint32_t GetFeatureKind() const { return m_FeatureKind; }
  QVPBCGUIDelegate* GetGUIDelegate() const { return m_pGUIDelegate.load(); }

  // Readers of peer and user-interface arguments that never throw: false (|out|
  // untouched) when |name| is absent or its value is of another kind (numbers
  // convert among the numeric kinds and bool; a text must be a text).
  static bool GetInt32Arg(const Map& args, const std::string& name, int32_t* out);
  static bool GetUInt32Arg(const Map& args, const std::string& name, uint32_t* out);
  static bool GetBoolArg(const Map& args, const std::string& name, bool* out);
  static bool GetStringArg(const Map& args, const std::string& name, std::string* out);

 protected:
  // Publishes |feature| under its type and name unless it answers true to
  // IsPublished; remembers that this controller did, so Withdraw removes only
  // that. False when it is not published (declined or the name is taken).
  bool PublishFeature(QVPlayerFeature* feature);
  // Removes |feature|'s registry entry when this controller published it and the
  // entry still is |feature|.
  void WithdrawFeature(QVPlayerFeature* feature);
  // Withdraws and disconnects |feature| and deletes it later: on the controller's
  // thread when the caller runs there, otherwise in the destructor. Clears
  // m_pFeature when it is that feature.
  void RetireFeature(QVPlayerFeature* feature);
  // The exit of |feature| (steps of OnFeatureEvent for 1007): close its streams,
  // stop it, tell the GUI delegate, post the check point, retire it, then emit
  // SignalStatus (this, 1007). Controllers that run several features call it once
  // for each of theirs that exits. It ends the controller: the delegate is taken
  // for the end (TakeDelegateForEnd), and one set afterwards is refused.
  void HandleFeatureExit(QVPlayerFeature* feature);
  // Deletes the held feature (withdrawn first) and every retired one; idempotent.
  // The destructor calls it; a concrete controller calls it itself once its own
  // thread has stopped, to have its features gone before its own members are.
  void ReleaseFeatures();
  // Whether |sender| (a SignalStatus sender) is |feature|, by either its base or
  // its most-derived address.
  static bool IsSender(void* sender, QVPlayerFeature* feature);
  // The delegate to tell the controller's end (null for none); from now on a
  // delegate is refused. Any thread.
  QVPBCGUIDelegate* TakeDelegateForEnd();

  talk_base::Thread* m_pThread = nullptr;
  QVPlayerFeature* m_pFeature = nullptr;
  uint32_t m_FeatureKind = 0;
  QVPlayerBulletinBoard* m_pBulletinBoard = nullptr;
  bool m_bHostMode = false;
  // Set from the user interface's thread, read on the controller's threads.
  std::atomic<QVPBCGUIDelegate*> m_pGUIDelegate{nullptr};
  // Orders a delegate's setting against the end's telling.
  std::mutex m_DelegateLock;
  bool m_bEndTold = false;  // guarded by m_DelegateLock
  std::string m_Name;

 private:
  class FeatureReaper;

  void DeleteRetiredFeatures();

  struct Published {
    QVPlayerFeature* feature;
    int type;
    std::string name;
  };

  std::unique_ptr<QVPropertySheet> m_pPropertySheet;
  sigc::connection m_FeatureConnection;
  std::unique_ptr<FeatureReaper> m_pReaper;
  std::mutex m_PublishedLock;
  std::vector<Published> m_Published;  // guarded by m_PublishedLock
  std::mutex m_RetiredLock;
  std::vector<QVPlayerFeature*> m_Retired;  // guarded by m_RetiredLock
};
