// The control panels' scene controllers against a small panel of plain widgets
// named by outlet: each control's visibility, enabled flag, images (every image
// file carries its own path as a text, so the test reads back which file a control
// shows), tool tip and button state, the setup menu's items and the window's
// background, scene by scene.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QString>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/OVCJoiner.h"
#include "app/PBCCommandAssistant.h"
#include "ui/BasicSceneController.h"
#include "ui/BorderlessWindow.h"
#include "ui/ConferenceAdmSceneController.h"
#include "ui/ConferenceAdmSceneController4AdmPanel.h"
#include "ui/ConferenceJoinerSceneController.h"
#include "ui/CustomShapeButton.h"
#include "ui/PanelSceneController.h"
#include "ui/PanelSceneKit.h"
#include "ui/PanelSwitches.h"
#include "ui/SkinTestRig.h"

namespace uitest {
namespace {

// WriteTaggedImage stores a relative path under this text key and FileOf reads it back, so both
// have to use the same key. The tag travels inside the PNG file, which is how it survives the
// write to disk and the load by a scene.
constexpr char kFileKey[] = "file";

// The constructor makes a checkable CustomShapeButton for each of these names, and Snapshot
// records eight properties per button. UncheckButtons and the sequence test's ".on" reset walk
// this list too, so a name added here is covered by them without further changes.
const char* const kButtons[] = {"imPlay", "imStop", "imConference", "imSetup", "imConnectStatus"};
// Snapshot records just the shown and enabled flags of these. Their widgets are created one by one
// in the constructor of FakeScenePanel, so a name added here without a widget there would make
// control() return null and Snapshot dereference it.
const char* const kOthers[] = {"AttendeeList", "lbPresenter", "lbPresenterName"};
// An item's name serves as its object name and also as its Snapshot key, without a ".property"
// suffix, because visibility is the one thing tracked for a menu item.
const char* const kItems[] = {
    "menuHDMI",           "menuVGA",          "menuExtendMode",     "menuMirrorExtend",
    "menuWebSetup",       "menuNimbeo",       "menuAdvanceSettings", "menuAspectRatio",
    "menuEnableConfCtrl", "menuDisableConfCtrl", "menuPwdManagement", "menuStreamMode",
    "menuZoomIn",         "menuMirrorSpecificArea", "menuCurrentMode", "menuDisplayMode",
    "menuSoftwareUpdate"};
// Items that open a submenu are the submenu's own action, as in the real panels.
bool IsSubmenu(const std::string& item) {
  return item == "menuHDMI" || item == "menuVGA" || item == "menuPwdManagement";
}

// Every image a scene may show.
const char* const kImages[] = {
    "UI/Default/Background.png",
    "UI/Default/Background_Play.png",
    "UI/Default/AdminPanel/Background.png",
    "UI/Default/AdminPanel/Background_Play.png",
    "UI/Default/Disconnect_logo.png",
    "UI/Default/Connecting_logo.png",
    "UI/Default/Buttons/Conference.png",
    "UI/Default/Buttons/Conference_D.png",
    "UI/Default/Playback/Play.png",
    "UI/Default/Playback/Play_P.png",
    "UI/Default/Playback/Play_O.png",
    "UI/Default/Playback/Pause.png",
    "UI/Default/Playback/Pause_P.png",
    "UI/Default/Playback/Pause_O.png",
    "UI/Default/Playback/Play_D.png",
    "UI/Default/Playback/Pause_D.png",
    "UI/Default/Playback/Stop.png",
    "UI/Default/Playback/Stop_D.png",
    "UI/Default/Playback/Stop_P.png",
    "UI/Default/Playback/Stop_O.png",
    "UI/Default/AdminPanel/Playback/Play.png",
    "UI/Default/AdminPanel/Playback/Play_P.png",
    "UI/Default/AdminPanel/Playback/Play_O.png",
    "UI/Default/AdminPanel/Playback/Pause.png",
    "UI/Default/AdminPanel/Playback/Pause_P.png",
    "UI/Default/AdminPanel/Playback/Pause_O.png",
    "UI/Default/AdminPanel/Playback/Play_D.png",
    "UI/Default/AdminPanel/Playback/Pause_D.png",
    "UI/Default/AdminPanel/Playback/Stop.png",
    "UI/Default/AdminPanel/Playback/Stop_D.png",
    "UI/Default/AdminPanel/Playback/Stop_P.png",
    "UI/Default/AdminPanel/Playback/Stop_O.png",
};

// A null image, or one without the tag, gives an empty string. That is why a button that was never
// given an image reads "" in the expectations.
std::string FileOf(const QImage& image) { return image.text(kFileKey).toStdString(); }

// A panel of plain widgets with the outlet names the scenes use.
class FakeScenePanel final : public ScenePanel {
 public:
  // The widgets are children of window_ and the items belong to menu_, so Qt deletes them with
  // their parents and nothing here needs a delete. The setting is borrowed and has to outlive the
  // panel.
  explicit FakeScenePanel(AppSetting* setting) : setting_(setting) {
    for (const char* name : kButtons) {
      auto* button = new CustomShapeButton(&window_);
      button->setObjectName(QLatin1String(name));
      // A Qt button ignores setChecked unless it is checkable; without this the ".on" entries
      // would stay "0" whatever a scene does.
      button->setCheckable(true);
    }
    (new QComboBox(&window_))->setObjectName(QStringLiteral("AttendeeList"));
    (new QLabel(&window_))->setObjectName(QStringLiteral("lbPresenter"));
    (new QLabel(&window_))->setObjectName(QStringLiteral("lbPresenterName"));
    for (const char* name : kItems) {
      if (IsSubmenu(name)) {
        QMenu* submenu = menu_.addMenu(QLatin1String(name));
        submenu->setObjectName(QLatin1String(name) + QStringLiteral("Submenu"));
        // The action that opens the submenu takes the plain item name, since that action is what a
        // scene shows or hides. It is a child of the submenu, which is a child of menu_, so the
        // recursive search in item() reaches it.
        submenu->menuAction()->setObjectName(QLatin1String(name));
        submenu->addAction(QStringLiteral("inner"));
      } else {
        menu_.addAction(QLatin1String(name))->setObjectName(QLatin1String(name));
      }
    }
  }

  // The interface asks for non-const pointers from const methods, which is why window_ and menu_
  // are mutable.
  BorderlessWindow* SceneWindow() const override { return &window_; }
  QMenu* SceneMenu() const override { return &menu_; }
  const PanelSwitches& SceneSwitches() const override { return switches_; }
  OVCJoiner* ScenePresenter() const override { return presenter_; }
  AppSetting* SceneSetting() const override { return setting_; }
  // Counted rather than flagged, so that a test can tell one call from two: the Basic sequence
  // expects 1 after its first none scene and 2 after its second.
  void OrderOutPreparationWindows() override { ++preparationOrderedOut_; }
  int SceneScreenCount() const override { return screens_; }

  // Null when the name is unknown or belongs to a widget of another class, such as "lbPresenter".
  // The callers dereference the result unchecked, so they have to pass names from kButtons.
  CustomShapeButton* button(const std::string& name) const {
    return dynamic_cast<CustomShapeButton*>(control(name));
  }
  QWidget* control(const std::string& name) const {
    return window_.findChild<QWidget*>(QString::fromStdString(name));
  }
  QAction* item(const std::string& name) const {
    return menu_.findChild<QAction*>(QString::fromStdString(name));
  }

  // Everything the scenes may change, as "control.property" -> value.
  std::map<std::string, std::string> Snapshot() const {
    // The result is a copy that later scenes don't alter, so tests can keep a state from before a
    // scene and compare it with the one after.
    std::map<std::string, std::string> state;
    state["background"] = FileOf(window_.backgroundImage());
    state["preparation"] = std::to_string(preparationOrderedOut_);
    for (const char* name : kButtons) {
      const std::string n = name;
      CustomShapeButton* b = button(n);
      // isHidden() reads the control's own flag. isVisible() also depends on the window being on
      // screen, and this panel never shows its window.
      state[n + ".shown"] = b->isHidden() ? "0" : "1";
      state[n + ".enabled"] = b->isEnabled() ? "1" : "0";
      state[n + ".on"] = b->isChecked() ? "1" : "0";
      state[n + ".tip"] = b->toolTip().toStdString();
      state[n + ".image"] = FileOf(b->image());
      state[n + ".pressed"] = FileOf(b->alternateImage());
      state[n + ".hover"] = FileOf(b->hoverimage());
      state[n + ".disabled"] = FileOf(b->disabledImage());
    }
    for (const char* name : kOthers) {
      const std::string n = name;
      state[n + ".shown"] = control(n)->isHidden() ? "0" : "1";
      state[n + ".enabled"] = control(n)->isEnabled() ? "1" : "0";
    }
    for (const char* name : kItems) state[name] = item(name)->isVisible() ? "1" : "0";
    return state;
  }

  // Every control and item shown (or hidden) and enabled (or disabled), except
  // the two whose visibility decides a scene's branch.
  void SetAll(bool on, bool connectStatusShown, bool conferenceShown) {
    // The loops treat imConnectStatus and imConference like the other buttons; the two calls at
    // the end then give them their own visibility and must stay last. Their enabled flags keep
    // following |on|.
    for (const char* name : kButtons) {
      button(name)->setVisible(on);
      button(name)->setEnabled(on);
    }
    for (const char* name : kOthers) {
      control(name)->setVisible(on);
      control(name)->setEnabled(on);
    }
    for (const char* name : kItems) item(name)->setVisible(on);
    button("imConnectStatus")->setVisible(connectStatusShown);
    button("imConference")->setVisible(conferenceShown);
  }
  // As a click on a checkable button leaves it: the scenes must set it on again.
  void UncheckButtons() {
    for (const char* name : kButtons) button(name)->setChecked(false);
  }

  PanelSwitches switches_;
  // Not owned: the rig keeps the joiner alive. Null means that nobody presents, and the running
  // scenes of the conference controllers take another branch when it is set.
  OVCJoiner* presenter_ = nullptr;
  // With two screens the mirror-extend item may appear; a case that needs the one-screen rule
  // overwrites this before its first scene.
  int screens_ = 2;
  int preparationOrderedOut_ = 0;

 private:
  mutable BorderlessWindow window_;
  mutable QMenu menu_;
  AppSetting* setting_;
};

enum class Kind { kBasic, kConferenceAdm, kConferenceJoiner, kAdminPanel };

// The controller keeps working on |panel|, so the panel has to outlive it. The tests hold the
// controller in a local variable, which is gone before TearDown drops the panel.
std::unique_ptr<PanelSceneKit> MakeController(Kind kind, ScenePanel* panel) {
  switch (kind) {
    case Kind::kBasic:
      return std::make_unique<BasicSceneController>(panel);
    case Kind::kConferenceAdm:
      return std::make_unique<ConferenceAdmSceneController>(panel);
    case Kind::kConferenceJoiner:
      return std::make_unique<ConferenceJoinerSceneController>(panel);
    case Kind::kAdminPanel:
      return std::make_unique<ConferenceAdmSceneController4AdmPanel>(panel);
  }
  // Not reached for the four kinds above; it gives the function a result on the path after the
  // switch.
  return nullptr;
}

// Becomes the last part of a test's name, so the strings must be distinct and made of characters
// GoogleTest accepts there: letters, digits and underscores.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kBasic:
      return "Basic";
    case Kind::kConferenceAdm:
      return "ConferenceAdm";
    case Kind::kConferenceJoiner:
      return "ConferenceJoiner";
    case Kind::kAdminPanel:
      return "AdminPanel";
  }
  return "";
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Joins lists of expectations in order. The sequence test assigns the entries one after another,
// so if a key appeared twice in a joined list, the later value would win.
Entries operator+(Entries a, const Entries& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Both folders end in a slash because file names are appended directly: kBasicLooks + "Play_P.png"
// gives "UI/Default/Playback/Play_P.png".
const std::string kBasicLooks = "UI/Default/Playback/";
const std::string kAdminLooks = "UI/Default/AdminPanel/Playback/";

// The look names the action a click would take, so it belongs to the none and suspended scenes,
// where nothing is playing. The enabled flag and the button state are left out because the scenes
// differ in them; the steps add Enabled and On where they apply.
Entries PlayLook(const std::string& p) {
  return {{"imPlay.tip", "Play"},
          {"imPlay.image", p + "Play.png"},
          {"imPlay.pressed", p + "Play_P.png"},
          {"imPlay.hover", p + "Play_O.png"},
          {"imPlay.disabled", p + "Play_D.png"}};
}
// The same imPlay button as in PlayLook, now offering the pause. It replaces the tip and all four
// images, so a scene that forgot one would leave a Play file behind and fail.
Entries PauseLook(const std::string& p) {
  return {{"imPlay.tip", "Pause"},
          {"imPlay.image", p + "Pause.png"},
          {"imPlay.pressed", p + "Pause_P.png"},
          {"imPlay.hover", p + "Pause_O.png"},
          {"imPlay.disabled", p + "Pause_D.png"}};
}
// The normal image is the "_D" file as well, not just the disabled one, so the button looks
// disabled by either route. The state is still expected to be on.
Entries StopDisabledLook(const std::string& p) {
  return {{"imStop.enabled", "0"},
          {"imStop.image", p + "Stop_D.png"},
          {"imStop.pressed", p + "Stop_P.png"},
          {"imStop.hover", p + "Stop_O.png"},
          {"imStop.disabled", p + "Stop_D.png"},
          {"imStop.on", "1"}};
}
// Starting and stopping: play and stop do nothing, and show it.
Entries Waiting(const std::string& p) { return Entries{{"imPlay.enabled", "0"}} + StopDisabledLook(p); }
// Only the normal image changes when stop works again; the pressed, hover and disabled files are
// expected to stay as StopDisabledLook put them.
Entries StopLook(const std::string& p) { return {{"imStop.image", p + "Stop.png"}}; }
Entries Enabled(const char* control) { return {{std::string(control) + ".enabled", "1"}}; }
// Needed wherever a scene sets the button state, because the sequence test switches the buttons
// off before every scene.
Entries On(const char* control) { return {{std::string(control) + ".on", "1"}}; }
// The disabled file is the same in both states; the normal image and the enabled flag are what
// flip.
Entries ConferenceButton(bool enabled) {
  return {{"imConference.image",
           enabled ? "UI/Default/Buttons/Conference.png" : "UI/Default/Buttons/Conference_D.png"},
          {"imConference.enabled", enabled ? "1" : "0"},
          {"imConference.disabled", "UI/Default/Buttons/Conference_D.png"}};
}
// One entry per name with the bare item name as its key: Items({"menuVGA"}, true) gives
// {"menuVGA", "1"}.
Entries Items(const std::vector<const char*>& names, bool shown) {
  Entries entries;
  for (const char* name : names) entries.emplace_back(name, shown ? "1" : "0");
  return entries;
}

struct Step {
  // The code passed to ChangeScene: 5 is the none scene, 2 running, 3 suspended, and 1 and 4 are
  // the waiting scenes in which play and stop are disabled.
  int scene;
  Entries changes;  // what the scene sets; everything else stays as it was
};

// The panel every sequence runs on: mixed switches, so that both sides of the
// switch rules show; resolution type VGA; an update address; mirror mode 0.
PanelSwitches MixedSwitches() {
  PanelSwitches s;
  s.isAllowExtendMode = true;
  s.isAllowZoomIn = true;
  // Together with resolution type 1 this shows menuVGA and hides menuHDMI in the controllers that
  // follow the type; switched off, both items are hidden.
  s.isAllowSetResolution = true;
  // The three switches that are off here, this one, the aspect ratio and Nimbeo, account for the
  // hidden menuWebSetup, menuAspectRatio and menuNimbeo in the none scenes below.
  s.isWebPageSetup = false;
  s.isAllowStreamModeSwitch = true;
  s.isAllowAspectRatio = false;
  s.isAllowAdvanceSettings = true;
  s.isAllowConfCtrl = true;
  s.isAllowMirrorExtend = true;
  s.isAllowMenuCheckUpdate = true;
  s.isAllowNimbeo = false;
  return s;
}

struct SequenceCase {
  const char* name;
  Kind kind;
  // Whether imConnectStatus starts visible. The cases that start with it visible expect its logo
  // to change with the scene; in the others its image has to stay untouched.
  bool connectStatusShown;
  bool withPresenter;
  int screens;
  // Run in order on one panel with one controller. The steps build on each other, so inserting one
  // changes what the later ones start from.
  std::vector<Step> steps;
};

// Builds the expectations from shared groups and adds one case per controller, plus one with a
// presenter for each of the two administrator controllers. A step lists just what its scene sets,
// so a property missing from the list is itself an expectation: it must not change.
std::vector<SequenceCase> Sequences() {
  const std::string& P = kBasicLooks;
  const std::string& A = kAdminLooks;
  // Shared by the none scenes of the Basic, ConferenceAdm and AdminPanel cases. The joiner's none
  // scene spells out its own list, because it hides more items and leaves menuNimbeo and
  // menuStreamMode alone.
  const Entries noneMenusCommon =
      Items({"menuExtendMode", "menuAdvanceSettings", "menuDisplayMode", "menuSoftwareUpdate"}, true) +
      Items({"menuWebSetup", "menuAspectRatio", "menuZoomIn", "menuMirrorSpecificArea",
             "menuCurrentMode", "menuEnableConfCtrl"},
            false);
  // The reverse of the none scene for the display, settings, zoom and update items. The zoom items
  // show here because zoom is allowed and the mirror mode is 0. Items not named, such as
  // menuExtendMode, keep what the none scene gave them.
  const Entries runningMenusCommon =
      Items({"menuCurrentMode", "menuZoomIn", "menuMirrorSpecificArea"}, true) +
      Items({"menuDisplayMode", "menuAdvanceSettings", "menuSoftwareUpdate"}, false);
  std::vector<SequenceCase> cases;

  // Kept apart from the preparation count, since the sequence reaches this scene twice with a
  // different count each time.
  const Entries basicNone =
      Entries{{"background", "UI/Default/Background.png"},
              {"imConnectStatus.image", "UI/Default/Disconnect_logo.png"},
              {"imSetup.shown", "1"},
              {"imPlay.shown", "1"},
              {"AttendeeList.shown", "0"},
              {"lbPresenter.shown", "0"},
              {"lbPresenterName.shown", "0"}} +
      StopDisabledLook(P) + PlayLook(P) + On("imPlay") + Enabled("imPlay") + noneMenusCommon +
      Items({"menuVGA", "menuMirrorExtend"}, true) +
      Items({"menuHDMI", "menuNimbeo", "menuDisableConfCtrl", "menuPwdManagement", "menuStreamMode"}, false) +
      ConferenceButton(true);
  // The background is not listed, so the basic panel has to keep its idle background while
  // running; the two administrator panels change theirs. The conference button is disabled for as
  // long as the presentation runs.
  const Entries basicRunning = Entries{{"imConnectStatus.image", "UI/Default/Connecting_logo.png"}} +
                               Enabled("imPlay") + Enabled("imStop") + PauseLook(P) + On("imPlay") +
                               StopLook(P) + runningMenusCommon + Items({"menuStreamMode"}, true) +
                               Items({"menuEnableConfCtrl", "menuDisableConfCtrl", "menuPwdManagement"}, false) +
                               ConferenceButton(false);
  // Covers both ways into the running scene. From suspended (3 to 2) just the play button changes;
  // from none or a waiting scene the stop button, logo and menu are set too, which the last step
  // repeats after 1. The way into suspended differs likewise: from running it leaves stop alone,
  // after 4 it brings stop back.
  cases.push_back(
      {"Basic", Kind::kBasic, /*connectStatusShown=*/true, false, 2,
       {
           {5, basicNone + Entries{{"preparation", "1"}}},
           {2, basicRunning},
           {3, Enabled("imPlay") + PlayLook(P) + On("imPlay")},
           {2, Enabled("imPlay") + PauseLook(P) + On("imPlay")},
           {1, Waiting(P)},
           {4, Waiting(P)},
           // A refused stop of a suspended presentation: stop works again.
           {3, Enabled("imPlay") + PlayLook(P) + On("imPlay") + Enabled("imStop") + StopLook(P)},
           {4, Waiting(P)},
           {5, basicNone + Entries{{"preparation", "2"}}},
           {1, Waiting(P)},
           {2, basicRunning},
       }});

  // The attendee list and the presenter's name swap places between the none and running scenes.
  // lbPresenter and imSetup appear in no step, so they must keep their starting state. Where a
  // step has no On entry, the button is expected to read "0", since it was unchecked just before.
  cases.push_back(
      {"ConferenceAdm", Kind::kConferenceAdm, /*connectStatusShown=*/false, false, 2,
       {
           {5, Entries{{"background", "UI/Default/Background.png"},
                       {"imPlay.shown", "1"},
                       {"AttendeeList.shown", "1"},
                       {"lbPresenterName.shown", "0"}} +
                   StopDisabledLook(P) + PlayLook(P) + On("imPlay") + Enabled("imPlay") +
                   noneMenusCommon +
                   Items({"menuVGA", "menuMirrorExtend", "menuDisableConfCtrl", "menuPwdManagement"},
                         true) +
                   Items({"menuHDMI", "menuNimbeo"}, false) + ConferenceButton(false)},
           {2, Entries{{"background", "UI/Default/Background_Play.png"},
                       {"AttendeeList.shown", "0"},
                       {"lbPresenterName.shown", "1"}} +
                   Enabled("imPlay") + Enabled("imStop") + PauseLook(P) + On("imPlay") +
                   StopLook(P) + runningMenusCommon + Items({"menuStreamMode", "menuPwdManagement"}, true) +
                   Items({"menuEnableConfCtrl", "menuDisableConfCtrl"}, false) +
                   ConferenceButton(false)},
           // No button state in this controller's suspended and resumed scenes.
           {3, Enabled("imPlay") + PlayLook(P)},
           {2, Enabled("imPlay") + PauseLook(P)},
           {1, Waiting(P)},
           {4, Waiting(P)},
           {3, Enabled("imPlay") + PlayLook(P) + Enabled("imStop") + StopLook(P)},
       }});

  // When someone presents, the running scene does little here: it hides play and enables both
  // buttons. Background, images and menu items are expected to stay as the none scene left them.
  cases.push_back(
      {"ConferenceAdmWithPresenter", Kind::kConferenceAdm, false, /*withPresenter=*/true, 2,
       {
           {5, Entries{{"background", "UI/Default/Background.png"},
                       {"imPlay.shown", "1"},
                       {"AttendeeList.shown", "1"},
                       {"lbPresenterName.shown", "0"}} +
                   StopDisabledLook(P) + PlayLook(P) + On("imPlay") + Enabled("imPlay") +
                   noneMenusCommon +
                   Items({"menuVGA", "menuMirrorExtend", "menuDisableConfCtrl", "menuPwdManagement"},
                         true) +
                   Items({"menuHDMI", "menuNimbeo"}, false) + ConferenceButton(false)},
           {2, Entries{{"imPlay.shown", "0"}} + Enabled("imPlay") + Enabled("imStop")},
       }});

  // One screen, yet menuMirrorExtend is expected to show: this controller does not apply the
  // screen rule that hides the item on the basic panel. Play is hidden and disabled until a
  // presentation runs, then shown and enabled.
  cases.push_back(
      {"ConferenceJoiner", Kind::kConferenceJoiner, /*connectStatusShown=*/true, false,
       /*screens=*/1,
       {
           {5, Entries{{"background", "UI/Default/Background.png"},
                       {"imConnectStatus.image", "UI/Default/Disconnect_logo.png"},
                       {"imSetup.shown", "1"},
                       {"imPlay.shown", "0"},
                       {"imPlay.enabled", "0"}} +
                   StopDisabledLook(P) + PlayLook(P) + On("imPlay") +
                   Items({"menuExtendMode", "menuAdvanceSettings", "menuDisplayMode",
                          "menuSoftwareUpdate", "menuMirrorExtend"},
                         true) +
                   Items({"menuHDMI", "menuVGA", "menuWebSetup", "menuAspectRatio", "menuEnableConfCtrl",
                          "menuDisableConfCtrl", "menuPwdManagement", "menuZoomIn",
                          "menuMirrorSpecificArea", "menuCurrentMode"},
                         false) +
                   ConferenceButton(false)},
           {2, Entries{{"imConnectStatus.image", "UI/Default/Connecting_logo.png"},
                       {"imPlay.shown", "1"}} +
                   Enabled("imPlay") + Enabled("imStop") + PauseLook(P) + On("imPlay") +
                   StopLook(P) + runningMenusCommon},
           {3, Enabled("imPlay") + PlayLook(P) + On("imPlay")},
           {2, Enabled("imPlay") + PauseLook(P) + On("imPlay")},
           {1, Waiting(P)},
           {4, Waiting(P)},
       }});

  // The images come from the AdminPanel folder. The conference button, the attendee list, menuHDMI
  // and menuVGA are in no step, so this controller must leave them alone.
  cases.push_back(
      {"AdminPanel", Kind::kAdminPanel, false, false, 2,
       {
           {5, Entries{{"background", "UI/Default/AdminPanel/Background.png"},
                       {"imSetup.shown", "1"},
                       {"imPlay.shown", "1"}} +
                   StopDisabledLook(A) + PlayLook(A) + On("imPlay") + Enabled("imPlay") +
                   noneMenusCommon +
                   Items({"menuMirrorExtend", "menuDisableConfCtrl", "menuPwdManagement"}, true) +
                   Items({"menuNimbeo"}, false)},
           {2, Entries{{"background", "UI/Default/AdminPanel/Background_Play.png"}} +
                   Enabled("imPlay") + Enabled("imStop") + PauseLook(A) + On("imPlay") +
                   StopLook(A) + runningMenusCommon +
                   Items({"menuStreamMode", "menuPwdManagement"}, true) +
                   Items({"menuEnableConfCtrl", "menuDisableConfCtrl"}, false)},
           {3, Enabled("imPlay") + PlayLook(A) + On("imPlay")},
           {2, Enabled("imPlay") + PauseLook(A) + On("imPlay")},
           {1, Waiting(A)},
           {4, Waiting(A)},
           {3, Enabled("imPlay") + PlayLook(A) + On("imPlay") + Enabled("imStop") + StopLook(A)},
       }});

  // Unlike the ConferenceAdm case with a presenter, the background and the stop image do change
  // here. Play is hidden but enabled, and it keeps its Play look because no PauseLook is listed.
  cases.push_back(
      {"AdminPanelWithPresenter", Kind::kAdminPanel, false, /*withPresenter=*/true, 2,
       {
           {5, Entries{{"background", "UI/Default/AdminPanel/Background.png"},
                       {"imSetup.shown", "1"},
                       {"imPlay.shown", "1"}} +
                   StopDisabledLook(A) + PlayLook(A) + On("imPlay") + Enabled("imPlay") +
                   noneMenusCommon +
                   Items({"menuMirrorExtend", "menuDisableConfCtrl", "menuPwdManagement"}, true) +
                   Items({"menuNimbeo"}, false)},
           {2, Entries{{"background", "UI/Default/AdminPanel/Background_Play.png"},
                       {"imPlay.shown", "0"}} +
                   Enabled("imPlay") + Enabled("imStop") + StopLook(A)},
       }});
  return cases;
}

class SceneRig : public SkinTestRig {
 protected:
  void SetUp() override {
    // The base rig comes first: the images are written through it, and they must be on disk before
    // a scene loads them.
    SkinTestRig::SetUp();
    for (const char* relative : kImages) WriteTaggedImage(relative);
    setting_ = AppSetting::defaultSetting();
    // The starting values are set for every test because some tests overwrite them. Type 1 shows
    // menuVGA, a non-empty update address lets menuSoftwareUpdate appear, and mirror mode 0 lets
    // the zoom items appear.
    setting_->setResolutionType(1);
    setting_->setSoftUpdateUrl(QStringLiteral("http://127.0.0.1/update"));
    setting_->setMirrorMode(0);
    panel_ = std::make_unique<FakeScenePanel>(setting_);
    panel_->switches_ = MixedSwitches();
    // The controllers just need a presenter that is not null. Both weak pointers are empty, so the
    // joiner has no translator and no server behind it.
    presenterObject_ = std::make_shared<OVCJoiner>(
        QStringLiteral("J1"), std::weak_ptr<QVPBCAppleTranslator>(), std::weak_ptr<OVCServer>(), 20,
        PBCCommandAssistant::Options());
  }
  void TearDown() override {
    // The panel may hold a raw pointer to the joiner, so it goes first; the base rig is torn down
    // last, in the reverse order of SetUp.
    panel_.reset();
    presenterObject_.reset();
    SkinTestRig::TearDown();
  }

  // A small image that names its own file.
  void WriteTaggedImage(const std::string& relative) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // The text has to be set before the image is written, or the file on disk would carry no tag
    // and FileOf would return "" for it.
    image.setText(kFileKey, QString::fromStdString(relative));
    WriteImage(relative, image);
  }
  // A background that no scene sets, to see whether a scene was applied.
  void MarkBackground() {
    QImage marker(2, 2, QImage::Format_ARGB32);
    marker.fill(Qt::blue);
    // Not among the paths in kImages, so a background that still reads "marker" was not replaced
    // by a scene.
    marker.setText(kFileKey, QStringLiteral("marker"));
    panel_->SceneWindow()->setBackgroundImage(marker);
  }

  AppSetting* setting_ = nullptr;
  std::unique_ptr<FakeScenePanel> panel_;
  // Owns the joiner for the whole test; the panel gets its raw pointer just in the cases that ask
  // for a presenter.
  std::shared_ptr<OVCJoiner> presenterObject_;
};

// Each sequence runs from two starting panels: every control shown and enabled
// with every item shown, and everything hidden and disabled. What a scene sets is
// the same from both; what it leaves alone stays as it started.
class SceneSequenceTest : public SceneRig,
                          public ::testing::WithParamInterface<std::tuple<SequenceCase, bool>> {};

// Keeps a running model of the panel: the starting snapshot, updated by the entries of each step.
// The whole model is compared after every scene, so a change that a step does not list fails, as
// does a listed change that is missing.
TEST_P(SceneSequenceTest, EachSceneSetsItsControlsAndLeavesTheRest) {
  const SequenceCase& c = std::get<0>(GetParam());
  const bool startShown = std::get<1>(GetParam());
  panel_->SetAll(startShown, c.connectStatusShown, /*conferenceShown=*/true);
  panel_->screens_ = c.screens;
  if (c.withPresenter) panel_->presenter_ = presenterObject_.get();
  std::unique_ptr<PanelSceneKit> controller = MakeController(c.kind, panel_.get());
  controller->Engage();

  // Taken once, after Engage and before the first scene. Engage leaves the panel as it is; the
  // reset comes with the first ChangeScene.
  std::map<std::string, std::string> expected = panel_->Snapshot();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": scene " + std::to_string(step.scene));
    // The panel and the model are switched off together. Otherwise a button still on from the
    // previous scene would hide a scene that fails to set it.
    panel_->UncheckButtons();
    for (const char* name : kButtons) expected[std::string(name) + ".on"] = "0";
    for (const auto& [key, value] : step.changes) {
      // Catches a misspelt key. Without it, operator[] would add the key to the model and
      // actual.at() would throw later, with no hint of which step was wrong.
      ASSERT_TRUE(expected.count(key) != 0) << "unknown key " << key;
      expected[key] = value;
    }
    controller->ChangeScene(step.scene);
    const std::map<std::string, std::string> actual = panel_->Snapshot();
    for (const auto& [key, value] : expected) {
      EXPECT_EQ(actual.at(key), value) << key;
    }
    EXPECT_EQ(controller->CurrentState(), step.scene);
    EXPECT_EQ(controller->State(), 2);
  }
}

// Six sequences and two starting panels make twelve tests, with names such as "Basic_FromShown".
INSTANTIATE_TEST_SUITE_P(
    Controllers, SceneSequenceTest, ::testing::Combine(::testing::ValuesIn(Sequences()), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<SequenceCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_FromShown" : "_FromHidden");
    });

class SceneControllerTest : public SceneRig, public ::testing::WithParamInterface<Kind> {
 protected:
  // False for the admin panel's controller, which compares the code with its current one before it
  // looks at the reset that is due; the other three apply the reset first.
  bool BasicOrder() const { return GetParam() != Kind::kAdminPanel; }
  std::string Looks() const { return GetParam() == Kind::kAdminPanel ? kAdminLooks : kBasicLooks; }
  std::string Background() const { return panel_->Snapshot().at("background"); }
  // Takes a new snapshot for each call, so it shows the panel as it is now. An unknown key throws
  // from at().
  std::string Of(const char* key) const { return panel_->Snapshot().at(key); }
};

// Walks through the three values of State(): 0 at rest, 1 engaged with the reset to the none scene
// still due, 2 active after a scene was applied. Each part of the test starts from the state and
// code that the previous part left.
TEST_P(SceneControllerTest, RestingIgnoresScenesAndEngagingResetsByItsOrder) {
  std::unique_ptr<PanelSceneKit> controller = MakeController(GetParam(), panel_.get());
  MarkBackground();
  controller->ChangeScene(5);
  EXPECT_EQ(Background(), "marker") << "a resting controller changed the panel";
  EXPECT_EQ(controller->CurrentState(), 0);
  EXPECT_EQ(controller->State(), 0);

  controller->Engage();
  // The second call has to change nothing: the state stays 1 with one reset due.
  controller->Engage();
  EXPECT_EQ(controller->State(), 1);
  controller->ChangeScene(2);
  EXPECT_EQ(controller->State(), 2);
  EXPECT_EQ(controller->CurrentState(), 2);
  controller->Engage();
  EXPECT_EQ(controller->State(), 2) << "Engage on an active controller";
  // Leaves 3 as the current code, so that the part after the rest can ask for the same code again.
  controller->ChangeScene(3);

  // Resting keeps the scene code; scenes are ignored.
  controller->TakeRest();
  EXPECT_EQ(controller->State(), 0);
  EXPECT_EQ(controller->CurrentState(), 3);
  MarkBackground();
  controller->ChangeScene(2);
  EXPECT_EQ(Background(), "marker");
  EXPECT_EQ(controller->CurrentState(), 3);

  // Engaged again with the code it shows: the basic panel's controllers reset
  // to the none scene and apply the code again; the admin panel's ignores it and
  // keeps the reset due.
  controller->Engage();
  controller->ChangeScene(3);
  if (BasicOrder()) {
    EXPECT_NE(Background(), "marker");
    // Before the rest, stop showed Stop.png from scene 2, and scene 3 left it alone. Stop_D.png
    // therefore proves that the none scene ran before code 3 was applied again.
    EXPECT_EQ(Of("imStop.image"), Looks() + "Stop_D.png");
    EXPECT_EQ(controller->State(), 2);
  } else {
    EXPECT_EQ(Background(), "marker");
    EXPECT_EQ(controller->State(), 1);
  }
  EXPECT_EQ(controller->CurrentState(), 3);

  // A different code after the reset: the admin panel's controller now resets
  // too; both then run the full running scene (stop look), not the short path
  // from suspended (which leaves the stop button alone).
  controller->TakeRest();
  controller->Engage();
  // The admin panel's button still shows Stop.png from the first running scene, because its last
  // request was ignored. Clearing the image makes sure that the check below sees what the next
  // scene sets.
  panel_->button("imStop")->setImage(QImage());
  controller->ChangeScene(2);
  EXPECT_EQ(Of("imStop.image"), Looks() + "Stop.png");
  EXPECT_EQ(Of("imStop.enabled"), "1");
  EXPECT_EQ(controller->CurrentState(), 2);
  EXPECT_EQ(controller->State(), 2);
}

// The reset due after Engage and the requested scene are both the none scene, so applying them
// separately would do the work twice. The Basic controller's preparation count shows that: 1 is
// right, 2 would mean a second run.
TEST_P(SceneControllerTest, NoneRightAfterEngageAppliesTheNoneSceneOnce) {
  std::unique_ptr<PanelSceneKit> controller = MakeController(GetParam(), panel_.get());
  controller->Engage();
  controller->ChangeScene(5);
  EXPECT_EQ(controller->CurrentState(), 5);
  if (GetParam() == Kind::kBasic) {
    EXPECT_EQ(panel_->preparationOrderedOut_, 1);
  }
  // Applied once: a second none scene would bring back the idle background.
  MarkBackground();
  // The code equals the current one and no reset is due, so the controller has nothing to do and
  // the marker stays.
  controller->ChangeScene(5);
  EXPECT_EQ(Background(), "marker");
  if (GetParam() == Kind::kBasic) {
    EXPECT_EQ(panel_->preparationOrderedOut_, 1);
  }
}

TEST_P(SceneControllerTest, UnknownCodesChangeNothingBeyondTheEngageReset) {
  std::unique_ptr<PanelSceneKit> controller = MakeController(GetParam(), panel_.get());
  controller->Engage();
  MarkBackground();
  controller->ChangeScene(7);
  EXPECT_NE(Background(), "marker") << "the engage reset is applied first";
  // The reset moved the code from 0 to 5, and the unknown 7 then changed nothing. The current code
  // is the last scene really applied, not the last one requested.
  EXPECT_EQ(controller->CurrentState(), 5);

  controller->ChangeScene(2);
  const auto before = panel_->Snapshot();
  // 0 is included because CurrentState() reports it before the first scene; as a request it is as
  // unknown as the rest.
  for (int code : {0, 6, -1, 99}) {
    SCOPED_TRACE(code);
    controller->ChangeScene(code);
    EXPECT_EQ(panel_->Snapshot(), before);
    EXPECT_EQ(controller->CurrentState(), 2);
  }
}

TEST_P(SceneControllerTest, ResolutionTypeFollowsOnlyWhileNotResting) {
  // Which controllers show the receiver's output menu by the resolution type.
  const bool follows = GetParam() == Kind::kBasic || GetParam() == Kind::kConferenceAdm;
  std::unique_ptr<PanelSceneKit> controller = MakeController(GetParam(), panel_.get());
  controller->Engage();
  controller->ChangeScene(5);
  // The items are put in the opposite of what type 0 calls for, so the check after the change
  // can't pass by accident.
  panel_->item("menuHDMI")->setVisible(false);
  panel_->item("menuVGA")->setVisible(true);

  // No ChangeScene follows: the controllers that follow the type react to the setting's own change
  // signal.
  setting_->setResolutionType(0);
  EXPECT_EQ(Of("menuHDMI"), follows ? "1" : "0");
  EXPECT_EQ(Of("menuVGA"), follows ? "0" : "1");

  // Resting: no change; the next none scene applies the current type.
  controller->TakeRest();
  // Type 2 calls for menuVGA, but a resting controller ignores the signal, so the items still show
  // type 0.
  setting_->setResolutionType(2);
  EXPECT_EQ(Of("menuHDMI"), follows ? "1" : "0");
  EXPECT_EQ(Of("menuVGA"), follows ? "0" : "1");
  controller->Engage();
  // The code is still 5 from before the rest. The two controllers that follow the type apply the
  // reset even for an unchanged code, and that none scene picks up type 2.
  controller->ChangeScene(5);
  if (follows) {
    EXPECT_EQ(Of("menuHDMI"), "0");
    EXPECT_EQ(Of("menuVGA"), "1");
  }

  // Without the resolution switch the change shows nothing.
  panel_->switches_.isAllowSetResolution = false;
  panel_->item("menuHDMI")->setVisible(false);
  panel_->item("menuVGA")->setVisible(false);
  setting_->setResolutionType(0);
  EXPECT_EQ(Of("menuHDMI"), "0");
  EXPECT_EQ(Of("menuVGA"), "0");
}

TEST_P(SceneControllerTest, ADestroyedControllerIsNotCalled) {
  // A baseline rather than an assumed zero, so handlers registered elsewhere on the same setting
  // don't disturb the counts.
  const size_t handlers = setting_->ResolutionTypeChanged().HandlerCount();
  {
    std::unique_ptr<PanelSceneKit> controller = MakeController(GetParam(), panel_.get());
    // One handler is added on construction, before Engage, and none by the admin panel's
    // controller. The joiner's controller adds one too, although its output items don't follow the
    // type.
    EXPECT_EQ(setting_->ResolutionTypeChanged().HandlerCount(),
              handlers + (GetParam() == Kind::kAdminPanel ? 0 : 1));
    controller->Engage();
    controller->ChangeScene(5);
  }
  EXPECT_EQ(setting_->ResolutionTypeChanged().HandlerCount(), handlers);
  // A call into the destroyed controller would read freed memory (the sanitizer
  // stops the test) or change the menu.
  panel_->item("menuHDMI")->setVisible(false);
  // The type starts at 1, so each of the three calls is a real change. The last one leaves type 0,
  // for which a living Basic or ConferenceAdm controller would show menuHDMI.
  setting_->setResolutionType(0);
  setting_->setResolutionType(1);
  setting_->setResolutionType(0);
  EXPECT_FALSE(panel_->item("menuHDMI")->isVisible());
}

TEST_P(SceneControllerTest, AMissingImageLeavesTheControlWithoutIt) {
  // Removed after SetUp wrote it and before the controller exists, so the running scene finds the
  // file gone.
  std::filesystem::remove(std::filesystem::path(root_) / (Looks() + "Pause.png"));
  std::unique_ptr<PanelSceneKit> controller = MakeController(GetParam(), panel_.get());
  controller->Engage();
  controller->ChangeScene(5);
  // Shows that the none scene did load Play.png. The null image after scene 2 then means that the
  // old image was cleared, not that none was ever set; the pressed image shows that one missing
  // file doesn't stop the others.
  ASSERT_FALSE(panel_->button("imPlay")->image().isNull());
  controller->ChangeScene(2);
  EXPECT_TRUE(panel_->button("imPlay")->image().isNull());
  EXPECT_EQ(Of("imPlay.pressed"), Looks() + "Pause_P.png");
}

INSTANTIATE_TEST_SUITE_P(Controllers, SceneControllerTest,
                         ::testing::Values(Kind::kBasic, Kind::kConferenceAdm,
                                           Kind::kConferenceJoiner, Kind::kAdminPanel),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(KindName(info.param));
                         });

// The switch rules of the none and running scenes, one panel setting per row.
struct RuleCase {
  const char* name;
  Kind kind;
  // Must not be empty, because the test calls it without a check and an empty std::function
  // throws. Rows that change no switch pass |keep|.
  std::function<void(PanelSwitches&)> switches;  // over the mixed switches
  int screens;
  int mirrorMode;
  const char* updateUrl;
  // Mostly the opposite of the expected visibility, so the scene itself has to make the change.
  // For a rule that leaves an item alone it is the value that must remain.
  bool itemsShownBefore;
  bool conferenceShown;
  // Applied in order, but the panel is read just once, after the last scene. {5, 2} therefore
  // checks what is left after none and then running.
  std::vector<int> scenes;
  // Just these keys are compared, unlike in the sequences, so a row fails for its own rule and not
  // for unrelated controls.
  Entries expected;
};

std::vector<RuleCase> Rules() {
  // For the rows whose difference lies in the screen count, the mirror mode, the update address or
  // the starting visibility.
  auto keep = [](PanelSwitches&) {};
  const char* url = "http://127.0.0.1/update";
  return {
      {"OneScreenHidesMirrorExtend", Kind::kBasic, keep, 1, 0, url, true, true, {5},
       {{"menuMirrorExtend", "0"}}},
      {"NoMirrorExtendSwitch", Kind::kAdminPanel,
       [](PanelSwitches& s) { s.isAllowMirrorExtend = false; }, 2, 0, url, true, true, {5},
       {{"menuMirrorExtend", "0"}}},
      {"TwoScreensShowMirrorExtend", Kind::kConferenceAdm, keep, 2, 0, url, false, true, {5},
       {{"menuMirrorExtend", "1"}}},
      {"EmptyUpdateAddressHidesUpdate", Kind::kBasic, keep, 2, 0, "", true, true, {5},
       {{"menuSoftwareUpdate", "0"}}},
      {"NoUpdateSwitchHidesUpdate", Kind::kConferenceJoiner,
       [](PanelSwitches& s) { s.isAllowMenuCheckUpdate = false; }, 2, 0, url, true, true, {5},
       {{"menuSoftwareUpdate", "0"}}},
      {"ExtendModeKeepsZoomHidden", Kind::kBasic, keep, 2, 1, url, true, true, {5, 2},
       {{"menuZoomIn", "0"}, {"menuMirrorSpecificArea", "0"}}},
      {"NoZoomSwitchKeepsZoomHidden", Kind::kAdminPanel,
       [](PanelSwitches& s) { s.isAllowZoomIn = false; }, 2, 0, url, true, true, {5, 2},
       {{"menuZoomIn", "0"}, {"menuMirrorSpecificArea", "0"}}},
      {"HdmiByResolutionType", Kind::kConferenceAdm, keep, 2, 0, url, true, true, {5},
       {{"menuHDMI", "0"}, {"menuVGA", "1"}}},
      {"NoResolutionSwitchHidesBoth", Kind::kBasic,
       [](PanelSwitches& s) { s.isAllowSetResolution = false; }, 2, 0, url, true, true, {5},
       {{"menuHDMI", "0"}, {"menuVGA", "0"}}},
      // Rules that leave an item alone when a switch is off.
      {"StreamModeUntouchedWithoutSwitch", Kind::kBasic,
       [](PanelSwitches& s) { s.isAllowStreamModeSwitch = false; }, 2, 0, url, true, true, {5, 2},
       {{"menuStreamMode", "1"}}},
      {"PasswordItemUntouchedWithoutConference", Kind::kConferenceAdm,
       [](PanelSwitches& s) { s.isAllowConfCtrl = false; }, 2, 0, url, true, true, {5},
       {{"menuPwdManagement", "1"}, {"menuDisableConfCtrl", "0"}}},
      {"BasicWithoutConferenceDisablesItsButton", Kind::kBasic,
       [](PanelSwitches& s) { s.isAllowConfCtrl = false; }, 2, 0, url, true, true, {5, 2},
       {{"menuPwdManagement", "0"},
        {"imConference.image", "UI/Default/Buttons/Conference_D.png"},
        {"imConference.enabled", "0"}}},
      // The conference items of the basic panel follow the conference button.
      {"HiddenConferenceButtonOffersTheMenuItem", Kind::kBasic, keep, 2, 0, url, false, false, {5},
       {{"menuEnableConfCtrl", "1"}, {"imConference.image", ""}}},
      {"NoAdvanceSwitchHidesSettings", Kind::kConferenceAdm,
       [](PanelSwitches& s) { s.isAllowAdvanceSettings = false; }, 2, 0, url, true, true, {5, 2},
       {{"menuAdvanceSettings", "0"}}},
  };
}

class SceneRuleTest : public SceneRig, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(SceneRuleTest, SwitchesAndSettingsDecideTheItems) {
  const RuleCase& c = GetParam();
  // Edits the panel's own switches, on top of the mixed set from SetUp. This and the settings
  // below come before Engage, so the reset scene already sees them.
  GetParam().switches(panel_->switches_);
  panel_->screens_ = c.screens;
  setting_->setMirrorMode(c.mirrorMode);
  setting_->setSoftUpdateUrl(QString::fromLatin1(c.updateUrl));
  // The connection status starts hidden in every rule; the conference button's visibility comes
  // from the row, because the basic panel offers menuEnableConfCtrl when that button is hidden.
  panel_->SetAll(c.itemsShownBefore, /*connectStatusShown=*/false, c.conferenceShown);
  std::unique_ptr<PanelSceneKit> controller = MakeController(c.kind, panel_.get());
  controller->Engage();
  for (int scene : c.scenes) controller->ChangeScene(scene);
  const auto actual = panel_->Snapshot();
  // at() throws if a row names a key that Snapshot doesn't produce, so a misspelt key can't pass
  // unnoticed.
  for (const auto& [key, value] : c.expected) EXPECT_EQ(actual.at(key), value) << key;
}

INSTANTIATE_TEST_SUITE_P(Rules, SceneRuleTest, ::testing::ValuesIn(Rules()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                           // The row's name becomes part of the test's name, so it has to be
                           // unique within Rules().
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace uitest
