/*
 * Turns the calls made on the shell's parts into text entries in one shared ShellCallLog, so calls
 * on different windows, buttons, panels and the flow can be compared by order. The panels leave
 * loading, showing and closing to a FakeWindowPart and log their own actions under its name.
 * FakeShellParts builds the fakes over a single log, and its Factory wraps them in makers that
 * hand out those same objects. Some fakes also act: the dongle and the flow run hooks set by the
 * test, and a changed flow status raises an event.
 */
#include "support/app/FakeShellParts.h"

#include <QVariantList>

#include <algorithm>
#include <utility>

namespace apptest {

void ShellCallLog::Add(const std::string& entry) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Entries.push_back(entry);
}

std::vector<std::string> ShellCallLog::Entries() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Entries;
}

// Matches whole entries, argument included: "basic.play.setState:0" does not count
// "basic.play.setState:1". Use With to match regardless of the argument.
int ShellCallLog::Count(const std::string& entry) const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return static_cast<int>(std::count(m_Entries.begin(), m_Entries.end(), entry));
}

int ShellCallLog::IndexOf(const std::string& entry, int from) const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // A negative start is clamped to 0, which keeps the cast from giving a huge index. With entries
  // a, b, a, looking for a gives 0 from 0, 2 from 1 and -1 from 3; pass the last position plus one
  // to find the next match.
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < m_Entries.size(); ++i) {
    if (m_Entries[i] == entry) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> ShellCallLog::With(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  std::vector<std::string> found;
  for (const std::string& entry : m_Entries) {
    // Searching backwards from position 0 can match only at the start. The prefix "wifi" also
    // takes in "wifiprep" entries, so write "wifi." to get the Wi-Fi window alone.
    if (entry.rfind(prefix, 0) == 0) found.push_back(entry);
  }
  return found;
}

void ShellCallLog::Clear() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Entries.clear();
}

void FakeShellWindow::show() {
  m_Visible = true;
  m_Log->Add(m_Name + ".show");
}

void FakeShellWindow::orderOut() {
  m_Visible = false;
  m_Log->Add(m_Name + ".orderOut");
}

void FakeShellWindow::makeKeyAndOrderFront() {
  m_Visible = true;
  m_Log->Add(m_Name + ".makeKeyAndOrderFront");
}

void FakeShellWindow::miniaturize() { m_Log->Add(m_Name + ".miniaturize"); }

void FakeShellWindow::hideCloseAndZoomButtons() {
  m_ButtonsHidden = true;
  m_Log->Add(m_Name + ".hideCloseAndZoomButtons");
}

void FakeShellWindow::setEnable(bool enable) {
  // Only changes are logged. A new window is enabled, so a first setEnable(true) leaves no entry,
  // while setEnable(false) logs ":0".
  if (enable == m_Enabled) return;
  m_Enabled = enable;
  m_Log->Add(m_Name + ".setEnable:" + (enable ? "1" : "0"));
}

// Logs each call, even when the state stays the same, unlike setEnable on the window.
void FakeShellButton::setState(int32_t state) {
  m_State = state;
  m_Log->Add(m_Name + ".setState:" + std::to_string(state));
}

void FakeShellButton::redraw() { m_Log->Add(m_Name + ".redraw"); }

void FakeWindowPart::Show() {
  m_Loaded = true;
  m_Log->Add(m_Name + ".showWindow");
  // Set directly instead of through show(), so showing a part logs "<name>.showWindow" and no
  // "<name>.window.show".
  m_Window.m_Visible = true;
}

void FakeWindowPart::Close() {
  m_Log->Add(m_Name + ".close");
  m_Window.m_Visible = false;
  // From here LoadedWindow answers null until Show or Load runs again. The window object stays in
  // the part, and m_Closed is not reset by a later Show, so it tells that the part was closed at
  // some time.
  m_Loaded = false;
  m_Closed = true;
}

FakeBasicPanel::FakeBasicPanel(std::shared_ptr<ShellCallLog> log, const std::string& name)
    : m_Part(log, name), m_Play(log, name + ".play"), m_Stop(log, name + ".stop") {}

void FakeBasicPanel::ControlFeature(std::shared_ptr<OVCScreenMirror> screenMirror) {
  // The log entry does not say which mirror came, so the pointer is kept for the test to compare.
  m_ScreenMirror = std::move(screenMirror);
  m_Part.m_Log->Add(m_Part.m_Name + ".ControlFeature");
}

void FakeBasicPanel::imPlay_Click() { m_Part.m_Log->Add(m_Part.m_Name + ".imPlay_Click"); }
void FakeBasicPanel::imStop_Click() { m_Part.m_Log->Add(m_Part.m_Name + ".imStop_Click"); }
void FakeBasicPanel::imMin_Click() { m_Part.m_Log->Add(m_Part.m_Name + ".imMin_Click"); }

int32_t FakeBasicPanel::StartMirrorwithResult() {
  int32_t result = 0;
  // With m_MirrorResults holding 3 and -1, three calls answer 3, -1 and 0, and each entry ends in
  // the value answered.
  if (!m_MirrorResults.empty()) {
    result = m_MirrorResults.front();
    m_MirrorResults.pop_front();
  }
  m_Part.m_Log->Add(m_Part.m_Name + ".StartMirrorwithResult:" + std::to_string(result));
  return result;
}

void FakeBasicPanel::imConference_Click() {
  m_Part.m_Log->Add(m_Part.m_Name + ".imConference_Click");
}

void FakeBasicPanel::ExitSystem() { m_Part.m_Log->Add(m_Part.m_Name + ".ExitSystem"); }

void FakeBasicPanel::FireClient(const QString& role) {
  m_Part.m_Log->Add(m_Part.m_Name + ".FireClient:" + role.toStdString());
}

FakeAdminPanel::FakeAdminPanel(std::shared_ptr<ShellCallLog> log, const std::string& name)
    : m_Part(log, name), m_Play(log, name + ".play"), m_Stop(log, name + ".stop") {}

void FakeAdminPanel::ControlFeature(std::shared_ptr<OVCScreenMirror> screenMirror) {
  m_ScreenMirror = std::move(screenMirror);
  m_Part.m_Log->Add(m_Part.m_Name + ".ControlFeature");
}

void FakeAdminPanel::imPlay_Click() { m_Part.m_Log->Add(m_Part.m_Name + ".imPlay_Click"); }
void FakeAdminPanel::imStop_Click() { m_Part.m_Log->Add(m_Part.m_Name + ".imStop_Click"); }

void FakePreparationPanel::setMessage(const QString& message) {
  m_Message = message;
  m_Part.m_Log->Add(m_Part.m_Name + ".setMessage:" + message.toStdString());
}

void FakeDiscoveryPanel::ReSetDiscoveredRecords() {
  m_Part.m_Log->Add("discovery.ReSetDiscoveredRecords");
}

void FakeDiscoveryPanel::ExitApp() { m_Part.m_Log->Add("discovery.ExitApp"); }

FakeWifiPairingPanel::FakeWifiPairingPanel(std::shared_ptr<ShellCallLog> log)
    : m_Part(log, "wifi"), m_OwnPreparation(std::make_shared<FakePreparationPanel>(log, "wifiprep")) {}

void FakeWifiPairingPanel::SetSceneState(int32_t state) {
  m_Part.m_Log->Add("wifi.SetSceneState:" + std::to_string(state));
}

void FakeWifiPairingPanel::setReConnect(bool reconnect) {
  m_Part.m_Log->Add(std::string("wifi.setReConnect:") + (reconnect ? "1" : "0"));
}

void FakeWifiPairingPanel::Reconnect() { m_Part.m_Log->Add("wifi.Reconnect"); }

void FakeWifiPairingPanel::SelectPairingData(const QString& deviceName) {
  m_Part.m_Log->Add("wifi.SelectPairingData:" + deviceName.toStdString());
}

void FakeWifiPairingPanel::ExitApp() { m_Part.m_Log->Add("wifi.ExitApp"); }

void FakeWifiPairingPanel::DeviceLoad() { m_Part.m_Log->Add("wifi.DeviceLoad"); }

void FakeWifiPairingPanel::OnWifiScanDone(const QMap<QString, QString>& accessPoints) {
  std::string entry = "wifi.OnWifiScanDone:";
  // QMap iterates by key, so the entry does not depend on the order of insertion: b=2 and a=1 give
  // "a=1,b=2". An empty map leaves nothing after the colon.
  for (auto it = accessPoints.cbegin(); it != accessPoints.cend(); ++it) {
    if (it != accessPoints.cbegin()) entry += ",";
    entry += it.key().toStdString() + "=" + it.value().toStdString();
  }
  m_Part.m_Log->Add(entry);
}

void FakeWifiPairingPanel::setWifiConnectingState(bool connected) {
  m_Part.m_Log->Add(std::string("wifi.setWifiConnectingState:") + (connected ? "1" : "0"));
}

void FakeWifiPairingPanel::SetWifiSemaphore() { m_Part.m_Log->Add("wifi.SetWifiSemaphore"); }

void FakeWifiPairingPanel::SetWifiDiscoveryFlowStatus(int32_t status) {
  m_Part.m_Log->Add("wifi.SetWifiDiscoveryFlowStatus:" + std::to_string(status));
}

void FakeSelfTestWin::SetPanel(std::shared_ptr<BasicPanelController> basicPanel,
                               std::shared_ptr<AdminControlPanelController> adminPanel) {
  // Keeps shared ownership of both panels until the next SetPanel or the end of this fake.
  m_Basic = std::move(basicPanel);
  m_Admin = std::move(adminPanel);
  m_Part.m_Log->Add("selftest.SetPanel");
}

bool FakeDongleController::AdjustWifiNetworkService() {
  m_Log->Add("dongle.AdjustWifiNetworkService");
  return m_AdjustAnswer;
}

void FakeDongleController::SetDongleLed(const QString& role, int32_t act) {
  m_Log->Add("dongle.SetDongleLed:" + role.toStdString() + "," + std::to_string(act));
}

void FakeDongleController::RequestWifiList() { m_Log->Add("dongle.RequestWifiList"); }

bool FakeDongleController::RequestConnect2Ap(const std::string& ssid, const std::string& encipheredPwd,
                                             const std::string& flag) {
  m_Log->Add("dongle.RequestConnect2Ap:" + ssid + "," + flag);
  // Runs inside the request, so whatever the hook triggers happens before the caller gets its
  // answer; that answer is true whatever the hook does.
  if (m_OnConnect) m_OnConnect(ssid, encipheredPwd, flag);
  return true;
}

FakeDongleFlow::FakeDongleFlow(std::shared_ptr<ShellCallLog> log)
    : m_Dongle(std::make_shared<FakeDongleController>(log)), m_Log(std::move(log)) {}

void FakeDongleFlow::BindDongle(std::function<void()> bound) {
  m_Log->Add("flow.BindDongle");
  if (m_OnBind) m_OnBind();
  // Read after m_OnBind has run, so that hook can still turn holding on for this bind. A second
  // held bind replaces the callback kept from the first.
  if (m_HoldBound) {
    m_Bound = std::move(bound);
  } else if (bound) {
    bound();
  }
}

void FakeDongleFlow::setFlowStatus(int32_t status) {
  // An unchanged status neither logs nor raises; since the status starts at 0, a first
  // setFlowStatus(0) has no effect.
  if (status == m_FlowStatus) return;
  const int32_t old = m_FlowStatus;
  m_FlowStatus = status;
  m_Log->Add("flow.setFlowStatus:" + std::to_string(status));
  // Raised after the new status is stored, so a handler that calls FlowStatus reads the new value.
  // Going from 0 to 2 sends an empty item, then 0, then 2.
  m_FlowStatusChanged.Raise(QVariantList{QVariant(), old, status});
}

// Logs even a repeated code and raises no event, unlike setFlowStatus.
void FakeDongleFlow::setException(int32_t code) {
  m_Exception = code;
  m_Log->Add("flow.setException:" + std::to_string(code));
}

// Reports success at once without moving the flow status; a test drives the progress itself
// through setFlowStatus. ServerConnect does the same and shares m_LastWindow, which therefore
// holds the window of the latest of the two calls.
bool FakeDongleFlow::WifiConnect(ShellWindow* window) {
  m_LastWindow = window;
  m_Log->Add("flow.WifiConnect");
  return true;
}

bool FakeDongleFlow::ServerConnect(ShellWindow* window) {
  m_LastWindow = window;
  m_Log->Add("flow.ServerConnect");
  return true;
}

FakeShellParts::FakeShellParts()
    : log(std::make_shared<ShellCallLog>()),
      basic(std::make_shared<FakeBasicPanel>(log)),
      admin(std::make_shared<FakeAdminPanel>(log)),
      discovery(std::make_shared<FakeDiscoveryPanel>(log)),
      wifi(std::make_shared<FakeWifiPairingPanel>(log)),
      selftest(std::make_shared<FakeSelfTestWin>(log)),
      prep(std::make_shared<FakePreparationPanel>(log, "prep")),
      flow(std::make_shared<FakeDongleFlow>(log)),
      m_Asked(std::make_shared<std::vector<std::string>>()) {}

namespace {

// A maker answering |part| unless it is absent; notes the name asked for.
template <typename T>
ShellPartsFactory::Maker<T> MakerOf(std::shared_ptr<T> part, bool absent,
                                    std::shared_ptr<std::vector<std::string>> asked) {
  // Captures by value, so the maker keeps the part and the list of names alive even after
  // FakeShellParts is gone.
  return [part, absent, asked](const QString& name, ShellHost&) -> std::shared_ptr<T> {
    // Noted before the absence check, so AskedNames also lists requests that were answered null.
    asked->push_back(name.toStdString());
    // Hands out the same object at each call, so state left by an earlier use is still there.
    return absent ? nullptr : part;
  };
}

}  // namespace

ShellPartsFactory FakeShellParts::Factory(const std::set<std::string>& absent) {
  // The set is read only during this call, so changing it later does not alter a factory already
  // made. A name that matches no part is ignored.
  auto out = [&absent](const char* name) { return absent.count(name) != 0; };
  ShellPartsFactory factory;
  // The interface type is spelled out because deduction would pick the fake's own type and produce
  // a maker of the wrong kind.
  factory.basicPanel = MakerOf<BasicPanelController>(basic, out("basic"), m_Asked);
  factory.adminControlPanel = MakerOf<AdminControlPanelController>(admin, out("admin"), m_Asked);
  factory.wifiPairingPanel = MakerOf<WifiPairingPanelController>(wifi, out("wifi"), m_Asked);
  factory.discoveryPanel = MakerOf<DiscoveryPanelController>(discovery, out("discovery"), m_Asked);
  factory.selfTestWin = MakerOf<SelfTestWinController>(selftest, out("selftest"), m_Asked);
  factory.systemPreparationPanel =
      MakerOf<SystemPreparationPanelController>(prep, out("prep"), m_Asked);
  // Copies the current pointer, so assigning another flow to the member later does not affect this
  // factory.
  std::shared_ptr<FakeDongleFlow> dongleFlow = flow;
  const bool noFlow = out("flow");
  // This maker receives no name, so asking for the flow leaves no trace in AskedNames.
  factory.dongleFlow = [dongleFlow, noFlow](ShellHost&) -> std::shared_ptr<DongleFlowController> {
    return noFlow ? nullptr : dongleFlow;
  };
  return factory;
}

}  // namespace apptest
