// Fakes of the parts the shell drives (src/app/ShellParts.h): every window, button,
// panel and flow records its calls in one shared log, as "<part>.<call>" with an
// argument after a colon ("basic.window.orderOut", "basic.play.setState:0",
// "flow.ServerConnect", "prep.setMessage:Auto login..."), so a test reads the order
// of everything the shell did. FakeShellParts makes one of each and a factory over
// them; a part can be left out (the factory then answers null).
//
// The parts: "basic", "admin" (their windows "basic.window", buttons "basic.play",
// "basic.stop"), "discovery", "wifi", "wifiprep" (the Wi-Fi window's own
// preparation window), "prep", "selftest", "dongle", "flow".
//
// Threading: the log is guarded (any thread); the parts on the test's main thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/OVCEvent.h"
#include "app/ShellParts.h"

namespace apptest {

class ShellCallLog {
 public:
  void Add(const std::string& entry);
  std::vector<std::string> Entries() const;
  int Count(const std::string& entry) const;
  bool Has(const std::string& entry) const { return Count(entry) > 0; }
  // Position of the first entry equal to |entry| at or after |from|; -1 if none.
  int IndexOf(const std::string& entry, int from = 0) const;
  // The entries that start with |prefix|, in order.
  std::vector<std::string> With(const std::string& prefix) const;
  void Clear();

 private:
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_Entries;
};

class FakeShellWindow : public ShellWindow {
 public:
  FakeShellWindow(std::shared_ptr<ShellCallLog> log, std::string name)
      : m_Log(std::move(log)), m_Name(std::move(name)) {}
  void show() override;
  void orderOut() override;
  void makeKeyAndOrderFront() override;
  bool isVisible() const override { return m_Visible; }
  void miniaturize() override;
  void hideCloseAndZoomButtons() override;
  void setEnable(bool enable) override;

  bool m_Visible = false;
  bool m_Enabled = true;
  bool m_ButtonsHidden = false;

 private:
  std::shared_ptr<ShellCallLog> m_Log;
  std::string m_Name;
};

class FakeShellButton : public ShellButton {
 public:
  FakeShellButton(std::shared_ptr<ShellCallLog> log, std::string name)
      : m_Log(std::move(log)), m_Name(std::move(name)) {}
  bool isEnabled() const override { return m_Enabled; }
  bool isHidden() const override { return m_Hidden; }
  int32_t state() const override { return m_State; }
  void setState(int32_t state) override;
  void redraw() override;

  bool m_Enabled = true;
  bool m_Hidden = false;
  int32_t m_State = 1;

 private:
  std::shared_ptr<ShellCallLog> m_Log;
  std::string m_Name;
};

// The window part every fake controller shares: loaded by showWindow (or by
// PanelWindow for the panels), unloaded by close.
class FakeWindowPart {
 public:
  FakeWindowPart(std::shared_ptr<ShellCallLog> log, const std::string& name)
      : m_Log(std::move(log)), m_Name(name), m_Window(m_Log, name + ".window") {}
  ShellWindow* LoadedWindow() { return m_Loaded ? &m_Window : nullptr; }
  void Show();
  ShellWindow* Load() {
    m_Loaded = true;
    return &m_Window;
  }
  void Close();

  std::shared_ptr<ShellCallLog> m_Log;
  std::string m_Name;
  FakeShellWindow m_Window;
  bool m_Loaded = false;
  bool m_Closed = false;
};

class FakeBasicPanel : public BasicPanelController {
 public:
  explicit FakeBasicPanel(std::shared_ptr<ShellCallLog> log, const std::string& name = "basic");
  ShellWindow* window() override { return m_Part.LoadedWindow(); }
  void showWindow() override { m_Part.Show(); }
  void close() override { m_Part.Close(); }
  void ControlFeature(std::shared_ptr<OVCScreenMirror> screenMirror) override;
  ShellWindow* PanelWindow() override { return m_Part.Load(); }
  ShellButton* PlayButton() override { return &m_Play; }
  ShellButton* StopButton() override { return &m_Stop; }
  void imPlay_Click() override;
  void imStop_Click() override;
  void imMin_Click() override;
  // Answers the scripted results in order, then 0.
  int32_t StartMirrorwithResult() override;
  void imConference_Click() override;
  void ExitSystem() override;
  void FireClient(const QString& role) override;

  FakeWindowPart m_Part;
  FakeShellButton m_Play;
  FakeShellButton m_Stop;
  std::deque<int32_t> m_MirrorResults;
  std::shared_ptr<OVCScreenMirror> m_ScreenMirror;
};

class FakeAdminPanel : public AdminControlPanelController {
 public:
  explicit FakeAdminPanel(std::shared_ptr<ShellCallLog> log, const std::string& name = "admin");
  ShellWindow* window() override { return m_Part.LoadedWindow(); }
  void showWindow() override { m_Part.Show(); }
  void close() override { m_Part.Close(); }
  void ControlFeature(std::shared_ptr<OVCScreenMirror> screenMirror) override;
  ShellWindow* PanelWindow() override { return m_Part.Load(); }
  ShellButton* PlayButton() override { return &m_Play; }
  ShellButton* StopButton() override { return &m_Stop; }
  void imPlay_Click() override;
  void imStop_Click() override;

  FakeWindowPart m_Part;
  FakeShellButton m_Play;
  FakeShellButton m_Stop;
  std::shared_ptr<OVCScreenMirror> m_ScreenMirror;
};

class FakePreparationPanel : public SystemPreparationPanelController {
 public:
  FakePreparationPanel(std::shared_ptr<ShellCallLog> log, const std::string& name)
      : m_Part(std::move(log), name) {}
  ShellWindow* window() override { return m_Part.LoadedWindow(); }
  void showWindow() override { m_Part.Show(); }
  void close() override { m_Part.Close(); }
  QString message() const override { return m_Message; }
  void setMessage(const QString& message) override;
  OVCEvent& isCancelChanged() override { return m_CancelChanged; }

  FakeWindowPart m_Part;
  QString m_Message;
  OVCEvent m_CancelChanged;
};

class FakeDiscoveryPanel : public DiscoveryPanelController {
 public:
  explicit FakeDiscoveryPanel(std::shared_ptr<ShellCallLog> log) : m_Part(std::move(log), "discovery") {}
  ShellWindow* window() override { return m_Part.LoadedWindow(); }
  void showWindow() override { m_Part.Show(); }
  void close() override { m_Part.Close(); }
  void ReSetDiscoveredRecords() override;
  void ExitApp() override;
  ShellWindow* PanelWindow() override { return m_Part.Load(); }

  FakeWindowPart m_Part;
};

class FakeWifiPairingPanel : public WifiPairingPanelController {
 public:
  explicit FakeWifiPairingPanel(std::shared_ptr<ShellCallLog> log);
  ShellWindow* window() override { return m_Part.LoadedWindow(); }
  void showWindow() override { m_Part.Show(); }
  void close() override { m_Part.Close(); }
  OVCEvent& WifiPairingFlowChanged() override { return m_FlowChanged; }
  void SetSceneState(int32_t state) override;
  void setReConnect(bool reconnect) override;
  void Reconnect() override;
  void SelectPairingData(const QString& deviceName) override;
  void ExitApp() override;
  void DeviceLoad() override;
  // Logged as "wifi.OnWifiScanDone:<ssid>=<mac>,..." in key order.
  void OnWifiScanDone(const QMap<QString, QString>& accessPoints) override;
  void setWifiConnectingState(bool connected) override;
  void SetWifiSemaphore() override;
  void SetWifiDiscoveryFlowStatus(int32_t status) override;
  std::shared_ptr<SystemPreparationPanelController> m_SystemPreparationController() override {
    return m_OwnPreparation;
  }

  FakeWindowPart m_Part;
  OVCEvent m_FlowChanged;
  std::shared_ptr<FakePreparationPanel> m_OwnPreparation;
};

class FakeSelfTestWin : public SelfTestWinController {
 public:
  explicit FakeSelfTestWin(std::shared_ptr<ShellCallLog> log) : m_Part(std::move(log), "selftest") {}
  ShellWindow* window() override { return m_Part.LoadedWindow(); }
  void showWindow() override { m_Part.Show(); }
  void close() override { m_Part.Close(); }
  void SetPanel(std::shared_ptr<BasicPanelController> basicPanel,
                std::shared_ptr<AdminControlPanelController> adminPanel) override;

  FakeWindowPart m_Part;
  std::shared_ptr<BasicPanelController> m_Basic;
  std::shared_ptr<AdminControlPanelController> m_Admin;
};

class FakeDongleController : public KRDongleController {
 public:
  explicit FakeDongleController(std::shared_ptr<ShellCallLog> log) : m_Log(std::move(log)) {}
  bool AdjustWifiNetworkService() override;
  void SetDongleLed(const QString& role, int32_t act) override;
  // Raised by the test (an arrival).
  OVCEvent& DongleMounted() override { return m_DongleMounted; }
  // The dongle's Wi-Fi: logged as "dongle.RequestWifiList" and
  // "dongle.RequestConnect2Ap:<ssid>,<flag>" (never the password); the connect
  // request then runs m_OnConnect when set.
  bool isWifiReady() const override { return m_WifiReady; }
  void RequestWifiList() override;
  bool RequestConnect2Ap(const std::string& ssid, const std::string& encipheredPwd,
                         const std::string& flag) override;
  const std::map<std::string, std::string>& WifiSecurityData() const override {
    return m_WifiSecurityData;
  }

  bool m_AdjustAnswer = false;
  bool m_WifiReady = false;
  OVCEvent m_DongleMounted;
  std::map<std::string, std::string> m_WifiSecurityData;
  std::function<void(const std::string& ssid, const std::string& encipheredPwd,
                     const std::string& flag)>
      m_OnConnect;

 private:
  std::shared_ptr<ShellCallLog> m_Log;
};

class FakeDongleFlow : public DongleFlowController {
 public:
  explicit FakeDongleFlow(std::shared_ptr<ShellCallLog> log);
  std::shared_ptr<KRDongleController> DongleController() override { return m_Dongle; }
  QString GetDeviceName() override { return m_DeviceName; }
  // Runs m_OnBind (what the real flow sets on the delegate), then |bound|; with
  // m_HoldBound set |bound| is kept in m_Bound instead, for the test to run as a
  // dongle's late answer would.
  void BindDongle(std::function<void()> bound) override;
  int32_t FlowStatus() const override { return m_FlowStatus; }
  void setFlowStatus(int32_t status) override;
  OVCEvent& FlowStatusChanged() override { return m_FlowStatusChanged; }
  int32_t Exception() const override { return m_Exception; }
  void setException(int32_t code) override;
  bool WifiConnect(ShellWindow* window) override;
  bool ServerConnect(ShellWindow* window) override;

  std::shared_ptr<FakeDongleController> m_Dongle;
  std::function<void()> m_OnBind;
  bool m_HoldBound = false;
  std::function<void()> m_Bound;
  QString m_DeviceName = QStringLiteral("QRX-Device");
  int32_t m_FlowStatus = 0;
  int32_t m_Exception = 0;
  OVCEvent m_FlowStatusChanged;
  ShellWindow* m_LastWindow = nullptr;

 private:
  std::shared_ptr<ShellCallLog> m_Log;
};

// One fake of each part and a factory answering them.
class FakeShellParts {
 public:
  FakeShellParts();

  // The factory over these fakes; a part named in |absent| ("basic", "admin",
  // "wifi", "discovery", "selftest", "prep", "flow") is answered null.
  ShellPartsFactory Factory(const std::set<std::string>& absent = {});
  // The window description names asked for, in order.
  std::vector<std::string> AskedNames() const { return *m_Asked; }

  std::shared_ptr<ShellCallLog> log;
  std::shared_ptr<FakeBasicPanel> basic;
  std::shared_ptr<FakeAdminPanel> admin;
  std::shared_ptr<FakeDiscoveryPanel> discovery;
  std::shared_ptr<FakeWifiPairingPanel> wifi;
  std::shared_ptr<FakeSelfTestWin> selftest;
  std::shared_ptr<FakePreparationPanel> prep;
  std::shared_ptr<FakeDongleFlow> flow;

 private:
  std::shared_ptr<std::vector<std::string>> m_Asked;
};

}  // namespace apptest
