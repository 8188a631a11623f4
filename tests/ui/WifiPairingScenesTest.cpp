/*
 * Drives BasicWifiPairingSceneController through sequences of scene codes and checks what it does
 * to a real WifiPairingPanel. The controller takes its panel and the selected row's properties
 * from a fake host, so a test changes the row by setting the host's fields between calls. A table
 * of cases covers the arrangements: each case engages a new controller, applies its codes in order
 * and compares the named controls after the last one. The protocol tests then cover what a table
 * of end states cannot: codes ignored at rest or when repeated, skin or image files that are
 * missing or broken, and frames taken from the skin. A controller must be engaged before its codes
 * count, and the skin file must be in place before the code that needs it.
 */
#include "ui/BasicWifiPairingSceneController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRect>
#include <QScrollBar>
#include <QTableView>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ui/CustomShapeButton.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingRig.h"

namespace wifipairing_scenes_test {

using wifipairingtest::ImageName;

// A skin with only the sections the scenes read, at their defaults but for the
// sizes (so a frame shows which section placed it).
const char kSkin[] = "<PairingWindow_Background Width=\"700\" Height=\"425\"/>";

// What one control must look like; an unset field is not checked.
struct Expect {
  // The control's Qt object name, which Control() looks up and Check() adds to its failure
  // messages. The tables set these fields by designated initialisers, which must follow the order
  // of declaration, so reordering the fields breaks the rows below.
  const char* outlet;
  // An int and not a bool, so that -1 can mean unset: a row that leaves it out makes no claim
  // about visibility.
  int shown = -1;              // 1 shown, 0 hidden
  int enabled = -1;            // 1 enabled, 0 disabled
  // A null pointer skips the check, while "" demands that the button holds no image. Setting it
  // requires the control to be a CustomShapeButton.
  const char* image = nullptr;  // the normal image's file; "" none
  const char* title = nullptr;
  // Which palette colour is compared depends on the kind of control; see TintOf().
  const char* tint = nullptr;  // "grey" or "white"
  QRect frame = QRect();       // null: not checked
};

// One run of the controller: the three host answers, the codes to apply, and what must hold after
// the last code. Arrangements passed on the way are not checked, so each step worth checking has a
// row that ends there. The field recorded is the code CurrentState() must return, which differs
// from the last code applied when that one is unknown.
struct SceneCase {
  const char* label;
  int deviceType;
  int wifiPwd;
  int loginCode;
  std::vector<int> scenes;  // applied in order after Engage
  int recorded;
  const char* background;
  std::vector<Expect> expects;
};

// Failures name the case, not its bytes.
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.label; }

// The colour that shows a control as greyed or live sits in a different palette role for each
// kind: the text of a label, the field behind a line edit's text, and the face of anything else,
// such as a button.
QColor TintOf(QWidget* control) {
  if (qobject_cast<QLabel*>(control) != nullptr) return control->palette().color(QPalette::WindowText);
  if (qobject_cast<QLineEdit*>(control) != nullptr) return control->palette().color(QPalette::Base);
  return control->palette().color(QPalette::Button);
}

// The close button's place in the narrow arrangement. kSkin has no section for this button, so
// both frames are the controller's own defaults.
const QRect kNarrowClose(310, 14, 33, 33);
// In the wide arrangement the button ends at 653 + 33 = 686, which leaves 14 of the 700 pixels
// kSkin gives the background, the same as its distance from the top.
const QRect kWideClose(653, 14, 33, 33);

// The standby scene's arrangement, which every case starts from.
const std::vector<Expect> kStandby = {
    {.outlet = "imClose", .shown = 1, .enabled = 1, .image = "Exit.png", .frame = kNarrowClose},
    {.outlet = "imMin", .shown = 1, .enabled = 1, .image = "Minimize.png", .frame = QRect(265, 14, 33, 33)},
    {.outlet = "imSelect", .shown = 1, .enabled = 0, .image = "Button_D.png", .title = "Select", .tint = "grey"},
    {.outlet = "imOK", .shown = 0, .enabled = 0, .image = "Button_D.png", .title = "OK"},
    {.outlet = "imDeviceOK", .shown = 0, .enabled = 0, .image = "Button_D.png", .title = "Play"},
    {.outlet = "imWifiRefresh", .shown = 1, .enabled = 1, .image = "Refresh.png"},
    {.outlet = "cpiWifiRefresh", .shown = 0},
    {.outlet = "imTrash", .shown = 1, .enabled = 0, .image = "Trash_D.png"},
    {.outlet = "imFindByIP", .enabled = 1, .image = "SerchIP.png"},
    {.outlet = "imDeviceAndAPList", .shown = 1, .enabled = 1},
    {.outlet = "imWifiPwd", .shown = 0, .enabled = 0, .tint = "grey"},
    {.outlet = "lbWifiPwd", .shown = 0, .tint = "grey"},
    {.outlet = "imDeviceScrollView", .shown = 0},
    {.outlet = "imDeviceList2", .enabled = 0},
    {.outlet = "imDeviceRefresh", .shown = 0, .enabled = 0},
    {.outlet = "imLoginCode", .shown = 0, .enabled = 0, .tint = "grey"},
    {.outlet = "cbDeviceSave", .shown = 0, .enabled = 0},
    {.outlet = "lbInputIP", .shown = 0},
    {.outlet = "InputIP", .shown = 0},
};

// The device type decides what scene 3 does: type 0 stays narrow, while types 2 and 3 go wide,
// with the access point's controls or the address form. For example, type 2 with codes 1, 2, 3
// moves imClose from x = 310 to x = 653. Image and enabled state are given separately because one
// does not follow from the other: with an open access point imOK is disabled yet holds Button.png.
// A row lists what its step is about, not the whole window.
const std::vector<SceneCase> kCases = {
    {"Standby", 0, 1, 1, {1}, 1, "WifiPairing_2_bg_small.png", kStandby},
    {"SelectingSavedPairing", 0, 1, 1, {1, 2}, 2, "WifiPairing_2_bg_small.png",
     {{.outlet = "imSelect", .enabled = 1, .image = "Button.png", .title = "Play", .tint = "white"},
      {.outlet = "imTrash", .enabled = 1, .image = "Trash.png"}}},
    {"SelectingAccessPoint", 2, 1, 1, {1, 2}, 2, "WifiPairing_2_bg_small.png",
     {{.outlet = "imSelect", .enabled = 1, .image = "Button.png", .title = "Select"},
      {.outlet = "imTrash", .enabled = 0, .image = "Trash_D.png"}}},
    {"SelectingFoundReceiver", 1, 1, 1, {1, 2}, 2, "WifiPairing_2_bg_small.png",
     {{.outlet = "imSelect", .enabled = 1, .title = "Select"}, {.outlet = "imTrash", .enabled = 0}}},
    // A saved pairing stays in the narrow arrangement: only the first list locks.
    {"SelectedSavedPairing", 0, 1, 1, {1, 2, 3}, 3, "WifiPairing_2_bg_small.png",
     {{.outlet = "imSelect", .enabled = 0, .tint = "grey"},
      {.outlet = "imTrash", .enabled = 0, .image = "Trash_D.png"},
      {.outlet = "imFindByIP", .enabled = 0, .image = "SerchIP_D.png"},
      {.outlet = "imWifiRefresh", .enabled = 0, .image = "Refresh_D.png"},
      {.outlet = "imDeviceAndAPList", .shown = 1, .enabled = 0},
      {.outlet = "imClose", .frame = kNarrowClose},
      {.outlet = "imWifiPwd", .shown = 0},
      {.outlet = "imDeviceScrollView", .shown = 0}}},
    {"SelectedSecuredAccessPoint", 2, 1, 1, {1, 2, 3}, 3, "WifiPairing_2_bg.png",
     {{.outlet = "imClose", .shown = 1, .image = "Exit.png", .frame = kWideClose},
      {.outlet = "imMin", .shown = 1, .frame = QRect(607, 14, 33, 33)},
      {.outlet = "imSelect", .enabled = 0, .image = "Button_D.png"},
      {.outlet = "imWifiPwd", .shown = 1, .enabled = 1, .tint = "white", .frame = QRect(391, 101, 225, 25)},
      {.outlet = "lbWifiPwd", .shown = 1, .tint = "white"},
      {.outlet = "imOK", .shown = 1, .enabled = 1, .image = "Button.png", .title = "OK", .tint = "white"},
      {.outlet = "lbDeviceUnderAP", .shown = 1},
      {.outlet = "imDeviceScrollView", .shown = 1},
      {.outlet = "imDeviceList2", .enabled = 0},
      {.outlet = "imDeviceRefresh", .shown = 1, .enabled = 0},
      {.outlet = "lbLoginCode", .shown = 1, .tint = "grey", .frame = QRect(389, 317, 140, 25)},
      {.outlet = "imLoginCode", .shown = 1, .enabled = 0, .frame = QRect(391, 341, 225, 22)},
      {.outlet = "cbDeviceSave", .shown = 1, .enabled = 0},
      {.outlet = "imDeviceOK", .shown = 1, .enabled = 0, .image = "Button_D.png", .title = "Play",
       .frame = QRect(512, 363, 110, 32)},
      {.outlet = "lbInputIP", .shown = 0},
      {.outlet = "InputIP", .shown = 0}}},
    // An open access point: the password field shows but stays greyed and off,
    // while the second list can be used at once.
    {"SelectedOpenAccessPoint", 2, 0, 1, {1, 2, 3}, 3, "WifiPairing_2_bg.png",
     {{.outlet = "imWifiPwd", .shown = 1, .enabled = 0, .tint = "grey"},
      {.outlet = "imOK", .shown = 1, .enabled = 0, .image = "Button.png"},
      {.outlet = "imDeviceList2", .enabled = 1},
      {.outlet = "imDeviceRefresh", .shown = 1, .enabled = 1}}},
    {"SelectedByAddress", 3, 1, 1, {1, 2, 3}, 3, "WifiPairing_2_bg.png",
     {{.outlet = "imClose", .frame = kWideClose},
      {.outlet = "lbInputIP", .shown = 1, .frame = QRect(408, 187, 140, 25)},
      {.outlet = "InputIP", .shown = 1, .frame = QRect(391, 207, 232, 25)},
      {.outlet = "lbLoginCode", .shown = 1, .tint = "white", .frame = QRect(389, 249, 140, 25)},
      {.outlet = "imLoginCode", .shown = 1, .enabled = 1, .tint = "white", .frame = QRect(391, 272, 225, 22)},
      {.outlet = "imDeviceOK", .shown = 1, .enabled = 1, .image = "Button.png", .frame = QRect(512, 363, 110, 32)},
      {.outlet = "imWifiPwd", .shown = 0},
      {.outlet = "lbWifiPwd", .shown = 0},
      {.outlet = "imOK", .shown = 0},
      {.outlet = "imDeviceRefresh", .shown = 0},
      {.outlet = "lbDeviceUnderAP", .shown = 0},
      {.outlet = "imDeviceScrollView", .shown = 0},
      {.outlet = "cbDeviceSave", .shown = 0}}},
    {"DeviceStandby", 2, 1, 1, {1, 2, 3, 4}, 4, "WifiPairing_2_bg.png",
     {{.outlet = "imOK", .shown = 1, .enabled = 0, .image = "Button_D.png", .tint = "grey"},
      {.outlet = "imWifiPwd", .shown = 1, .enabled = 0, .tint = "grey"},
      {.outlet = "lbWifiPwd", .tint = "grey"},
      {.outlet = "lbDeviceUnderAP", .tint = "white"},
      {.outlet = "imDeviceList2", .enabled = 1},
      {.outlet = "imDeviceRefresh", .shown = 1, .enabled = 1, .image = "Refresh.png"},
      {.outlet = "imLoginCode", .enabled = 0, .tint = "grey"}}},
    {"DeviceSelectingWithLoginCode", 2, 1, 1, {1, 2, 3, 4, 5}, 5, "WifiPairing_2_bg.png",
     {{.outlet = "imLoginCode", .shown = 1, .enabled = 1, .tint = "white"},
      {.outlet = "lbLoginCode", .tint = "white"},
      {.outlet = "imDeviceOK", .shown = 1, .enabled = 1, .image = "Button.png"},
      {.outlet = "cbDeviceSave", .shown = 1, .enabled = 1}}},
    {"DeviceSelectingWithoutLoginCode", 2, 1, 0, {1, 2, 3, 4, 5}, 5, "WifiPairing_2_bg.png",
     {{.outlet = "imLoginCode", .shown = 1, .enabled = 0, .tint = "grey"},
      {.outlet = "lbLoginCode", .tint = "grey"},
      {.outlet = "imDeviceOK", .enabled = 1, .image = "Button.png"},
      {.outlet = "cbDeviceSave", .enabled = 1}}},
    {"DeviceSelected", 2, 1, 1, {1, 2, 3, 4, 5, 6}, 6, "WifiPairing_2_bg.png",
     {{.outlet = "imDeviceRefresh", .image = "Refresh_D.png"},
      {.outlet = "imDeviceOK", .enabled = 1, .image = "Button.png", .tint = "grey"},
      {.outlet = "imLoginCode", .enabled = 1}}},
    {"AutoPlaying", 2, 1, 1, {1, 2, 3, 4, 5, 6, 7}, 7, "WifiPairing_2_bg.png",
     {{.outlet = "imDeviceRefresh", .image = "Refresh_D.png"}}},
    // The device scenes leave the typed-address arrangement alone.
    {"DeviceScenesByAddress", 3, 1, 0, {1, 2, 3, 4, 5, 6}, 6, "WifiPairing_2_bg.png",
     {{.outlet = "imLoginCode", .shown = 1, .enabled = 1, .tint = "white"},
      {.outlet = "imDeviceOK", .shown = 1, .enabled = 1, .image = "Button.png"},
      {.outlet = "imDeviceRefresh", .shown = 0},
      {.outlet = "cbDeviceSave", .shown = 0, .enabled = 0}}},
    // The first change after Engage applies standby first: the titles and the
    // save box's state come from it.
    {"FirstChangeIsSelected", 2, 1, 1, {3}, 3, "WifiPairing_2_bg.png",
     {{.outlet = "imSelect", .enabled = 0, .title = "Select"},
      {.outlet = "imDeviceOK", .shown = 1, .image = "Button_D.png", .title = "Play"},
      {.outlet = "cbDeviceSave", .shown = 1, .enabled = 0},
      {.outlet = "imWifiPwd", .shown = 1, .enabled = 1}}},
    // Unknown scene codes change nothing.
    {"UnknownCode", 2, 1, 1, {1, 8}, 1, "WifiPairing_2_bg_small.png", kStandby},
};

// Runs one SceneCase per test, each on a fresh panel and resource root, so no case sees what
// another left behind.
class WifiPairingScenesTest : public wifipairingtest::WifiPairingRig,
                              public ::testing::WithParamInterface<SceneCase> {
 protected:
  // The base class must run first, as it draws the images and creates the panel. The skin only has
  // to exist before the first ChangeScene().
  void SetUp() override {
    WifiPairingRig::SetUp();
    WriteSkin(kSkin);
  }
  // Searches the panel's descendants at any depth and returns null for an unknown name, which
  // Check() reports as a failure.
  QWidget* Control(const char* outlet) const {
    return panel_->findChild<QWidget*>(QLatin1String(outlet));
  }
  // Compares one control with its row. A failed ASSERT leaves this method only, so the caller's
  // loop still checks the remaining rows.
  void Check(const Expect& e) const {
    // Puts the control's name on each failure below, since messages such as "enabled" do not say
    // which control is meant.
    SCOPED_TRACE(e.outlet);
    QWidget* control = Control(e.outlet);
    ASSERT_NE(control, nullptr);
    if (e.shown >= 0) {
      // Reads the control's own hidden flag. isVisible() would be false for a child of a window
      // that has not been shown, whatever the scene did.
      EXPECT_EQ(!control->isHidden(), e.shown == 1) << "shown";
    }
    if (e.enabled >= 0) {
      // isEnabled() is the effective state: a control is also disabled when one of its parents is.
      EXPECT_EQ(control->isEnabled(), e.enabled == 1) << "enabled";
    }
    if (e.image != nullptr) {
      auto* button = dynamic_cast<CustomShapeButton*>(control);
      ASSERT_NE(button, nullptr);
      // The rig gives each file its own colour, and the image's first pixel is turned back into
      // the name. Exit.png, at index 4, is drawn as (56, 208, 248), so finding that colour means
      // the button holds Exit.png.
      EXPECT_EQ(ImageName(button->image()), e.image) << "image";
    }
    if (e.title != nullptr) {
      auto* button = qobject_cast<QAbstractButton*>(control);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text().toStdString(), e.title) << "title";
    }
    if (e.tint != nullptr) {
      // The std::string makes this a comparison of text; two char pointers would compare
      // addresses. Any word other than "grey" is checked as white.
      EXPECT_EQ(TintOf(control), std::string(e.tint) == "grey" ? QColor(Qt::lightGray) : QColor(Qt::white))
          << "tint " << e.tint;
    }
    // A default QRect has no width or height and counts as null, so rows without a frame skip this
    // check.
    if (!e.frame.isNull()) {
      EXPECT_EQ(control->geometry(), e.frame) << "frame";
    }
  }
};

// The host is filled in before the controller is engaged, because scenes ask it for the device
// type, the password flag and the login code flag as they are applied.
TEST_P(WifiPairingScenesTest, ArrangesTheControlsOfItsStep) {
  const SceneCase& c = GetParam();
  host_.type = c.deviceType;
  host_.pwd = c.wifiPwd;
  host_.loginCode = c.loginCode;
  BasicWifiPairingSceneController scenes(&host_);
  scenes.Engage();
  for (int scene : c.scenes) scenes.ChangeScene(scene);
  // With codes 1 and 8 this stays 1, as an unknown code is not recorded.
  EXPECT_EQ(scenes.CurrentState(), c.recorded);
  // Engage() alone gives state 1, and the first change after it moves the controller on to 2, so
  // even a case with a single code ends here.
  EXPECT_EQ(scenes.State(), 2);
  EXPECT_EQ(ImageName(panel_->backgroundImage()), c.background);
  for (const Expect& e : c.expects) Check(e);
  // Scrollers follow their lists.
  EXPECT_EQ(panel_->imDeviceAndAPList->verticalScrollBar()->isEnabled(), panel_->imDeviceAndAPList->isEnabled());
  EXPECT_EQ(panel_->imDeviceList2->verticalScrollBar()->isEnabled(), panel_->imDeviceList2->isEnabled());
  // An unparsable skin file raises this count, so zero shows that the scenes read the skin without
  // an alert.
  EXPECT_EQ(Errors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, WifiPairingScenesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SceneCase>& info) {
                           // The label becomes the end of the test's name, as in
                           // Scenes/WifiPairingScenesTest.ArrangesTheControlsOfItsStep/Standby.
                           // GoogleTest therefore needs labels that are unique and free of spaces
                           // and punctuation.
                           return std::string(info.param.label);
                         });

// Writes no skin in SetUp, unlike the fixture above, because these tests choose when the file
// appears, what it holds and when it goes.
class WifiPairingSceneProtocolTest : public wifipairingtest::WifiPairingRig {};

TEST_F(WifiPairingSceneProtocolTest, RestingIgnoresChangesAndARepeatedCodeIsIgnored) {
  WriteSkin(kSkin);
  BasicWifiPairingSceneController scenes(&host_);
  // A new controller is at rest, so this code is dropped: nothing is recorded and the panel's
  // titles stay empty.
  scenes.ChangeScene(1);
  EXPECT_EQ(scenes.CurrentState(), 0);
  EXPECT_TRUE(panel_->imSelect->text().isEmpty());

  host_.type = 2;
  scenes.Engage();
  scenes.ChangeScene(2);
  EXPECT_EQ(panel_->imSelect->text(), "Select");
  // The row changes to a saved pairing but the code repeats: nothing happens.
  host_.type = 0;
  // The title would turn to "Play" and the trash button would be enabled if this call were
  // applied, so the unchanged values prove that it was skipped.
  scenes.ChangeScene(2);
  EXPECT_EQ(panel_->imSelect->text(), "Select");
  EXPECT_FALSE(panel_->imTrash->isEnabled());
  // Through another code the scene applies again.
  scenes.ChangeScene(1);
  // Code 1 was recorded in between, so 2 is no longer a repeat, and the host's new type 0 now
  // takes effect.
  scenes.ChangeScene(2);
  EXPECT_EQ(panel_->imSelect->text(), "Play");
  EXPECT_TRUE(panel_->imTrash->isEnabled());

  // Resting again: ignored until the next Engage, which applies standby first.
  scenes.TakeRest();
  EXPECT_EQ(scenes.State(), 0);
  scenes.ChangeScene(1);
  // Standby would have set the title back to "Select", so "Play" shows that the resting controller
  // left the panel alone.
  EXPECT_EQ(panel_->imSelect->text(), "Play");
  scenes.Engage();
  // A second Engage() in a row does no harm: the state is still 1 and standby is still due with
  // the next change.
  scenes.Engage();
  EXPECT_EQ(scenes.State(), 1);
  scenes.ChangeScene(2);
  EXPECT_EQ(scenes.State(), 2);
  EXPECT_EQ(scenes.CurrentState(), 2);
  EXPECT_FALSE(panel_->imWifiPwd->isEnabled()) << "standby ran before the repeated code stopped";
}

// The controller records a code only when its scene could be completed. That is what lets a caller
// send the same code again once the file is back, instead of having it ignored as a repeat.
TEST_F(WifiPairingSceneProtocolTest, WithoutTheSkinFileASceneIsNotRecordedAndAppliesAgainLater) {
  host_.type = 2;
  BasicWifiPairingSceneController scenes(&host_);
  scenes.Engage();
  scenes.ChangeScene(1);
  EXPECT_EQ(scenes.CurrentState(), 0);
  // The narrow background comes before the file is needed.
  EXPECT_EQ(ImageName(panel_->backgroundImage()), "WifiPairing_2_bg_small.png");
  EXPECT_TRUE(panel_->imSelect->text().isEmpty());

  WriteSkin(kSkin);
  // The same code as before, yet it is applied, because the failed attempt left CurrentState() at
  // 0. It also shows that the skin is looked up again for a later scene, not just once at
  // construction.
  scenes.ChangeScene(1);
  EXPECT_EQ(scenes.CurrentState(), 1);
  EXPECT_EQ(panel_->imSelect->text(), "Select");
  scenes.ChangeScene(2);

  // The wide arrangement needs the file too: the first list locks, the rest waits.
  RemoveFile("UI/Default/Positions.dat");
  // Scene 3 disables the first list before it needs the file, so a failure leaves a partly changed
  // panel: the list is locked, but the password field is still hidden and the close button keeps
  // its narrow frame.
  scenes.ChangeScene(3);
  EXPECT_EQ(scenes.CurrentState(), 2);
  EXPECT_FALSE(panel_->imDeviceAndAPList->isEnabled());
  EXPECT_TRUE(panel_->imWifiPwd->isHidden());
  EXPECT_EQ(panel_->imClose->geometry(), kNarrowClose);

  WriteSkin(kSkin);
  // CurrentState() was still 2, so 3 counts as new and the scene now runs to its end.
  scenes.ChangeScene(3);
  EXPECT_EQ(scenes.CurrentState(), 3);
  EXPECT_FALSE(panel_->imWifiPwd->isHidden());
  EXPECT_EQ(panel_->imClose->geometry(), kWideClose);
  // A missing skin file is passed over silently; the next test shows that an unparsable one raises
  // an alert.
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(WifiPairingSceneProtocolTest, AnUnparsableSkinFileAlertsAndIsNotRecorded) {
  // The markup breaks off inside a tag, so the file is there but cannot be parsed.
  WriteRaw("UI/Default/Positions.dat", "<qvfunconfig><PairingWindow_CloseButton");
  BasicWifiPairingSceneController scenes(&host_);
  scenes.Engage();
  scenes.ChangeScene(1);
  EXPECT_EQ(scenes.CurrentState(), 0);
  // The engaged controller's standby and then the code itself, not recorded by
  // the first: one alert each.
  EXPECT_EQ(Errors(), 2u);
  // Standby is due only with the first change after Engage(), so this retry adds a single alert: 2
  // + 1 = 3.
  scenes.ChangeScene(1);
  EXPECT_EQ(scenes.CurrentState(), 0);
  EXPECT_EQ(Errors(), 3u);
  EXPECT_TRUE(panel_->imSelect->text().isEmpty());
}

// Visible="false" does not mean the same everywhere: the narrow arrangement keeps the close button
// on show, the wide one hides it, and the login code field is shown regardless. In these cases the
// section's position is not applied either.
TEST_F(WifiPairingSceneProtocolTest, HiddenBySkinTheCloseButtonStaysShownAndTheLoginCodeKeepsItsFrame) {
  WriteSkin(std::string(kSkin) +
            "<PairingWindow_CloseButton Visible=\"false\" Left=\"1\" Top=\"1\" LeftOther=\"2\" TopOther=\"2\"/>"
            "<PairingWindow_LoginCode Visible=\"false\" Left=\"3\" Top=\"3\"/>");
  // Both frames differ from the defaults and from the positions in the skin above, so a scene that
  // placed either control would be noticed.
  const QRect closeFrame(5, 6, 20, 21);
  const QRect codeFrame(7, 8, 90, 22);
  panel_->imClose->setGeometry(closeFrame);
  panel_->imLoginCode->setGeometry(codeFrame);
  host_.type = 2;
  BasicWifiPairingSceneController scenes(&host_);
  scenes.Engage();
  scenes.ChangeScene(1);
  EXPECT_FALSE(panel_->imClose->isHidden());
  EXPECT_TRUE(panel_->imClose->isEnabled());
  EXPECT_EQ(panel_->imClose->geometry(), closeFrame);
  // Although its frame is left alone, the button still gets its images, including the one for
  // hovering.
  EXPECT_EQ(ImageName(panel_->imClose->hoverimage()), "Exit_O.png");
  EXPECT_FALSE(panel_->imClose->isAlphaTest());

  scenes.ChangeScene(2);
  scenes.ChangeScene(3);
  EXPECT_EQ(scenes.CurrentState(), 3);
  EXPECT_FALSE(panel_->imLoginCode->isHidden());
  EXPECT_EQ(panel_->imLoginCode->geometry(), codeFrame);
  // The wide arrangement hides a close button its section hides.
  EXPECT_TRUE(panel_->imClose->isHidden());
  // Hiding the button does not move it to the section's LeftOther and TopOther of 2.
  EXPECT_EQ(panel_->imClose->geometry(), closeFrame);
}

// LeftOther and TopOther have two meanings. For the close button they are its place in the wide
// arrangement, whatever the device type; for the login code and the device OK button they are used
// for a typed address, type 3, while type 2 takes Left and Top.
TEST_F(WifiPairingSceneProtocolTest, TheSkinPlacesTheWideArrangement) {
  WriteSkin(std::string(kSkin) +
            "<PairingWindow_CloseButton LeftOther=\"600\" TopOther=\"20\" Width=\"30\" Height=\"31\"/>"
            "<PairingWindow_LoginCode Left=\"380\" Top=\"330\" LeftOther=\"381\" TopOther=\"260\"/>"
            "<PairingWindow_DeviceOKButton Left=\"500\" Top=\"350\" LeftOther=\"501\" TopOther=\"300\"/>");
  struct Case {
    int type;
    QRect close;
    QRect loginCode;
    QRect deviceOK;
  };
  // The login code section gives no size, so 225 by 22 is the default in both cases and only the
  // position changes, from (380, 330) to (381, 260). The same goes for the OK button's 110 by 32.
  for (const Case& c : {Case{2, QRect(600, 20, 30, 31), QRect(380, 330, 225, 22), QRect(500, 350, 110, 32)},
                        Case{3, QRect(600, 20, 30, 31), QRect(381, 260, 225, 22), QRect(501, 300, 110, 32)}}) {
    SCOPED_TRACE(c.type);
    host_.type = c.type;
    // The panel is shared by both passes but the controller is new, so the second pass starts with
    // nothing recorded and returns to standby from the wide arrangement the first one left.
    BasicWifiPairingSceneController scenes(&host_);
    scenes.Engage();
    scenes.ChangeScene(2);
    scenes.ChangeScene(3);
    EXPECT_EQ(panel_->imClose->geometry(), c.close);
    EXPECT_EQ(panel_->imLoginCode->geometry(), c.loginCode);
    EXPECT_EQ(panel_->imDeviceOK->geometry(), c.deviceOK);
  }
}

TEST_F(WifiPairingSceneProtocolTest, AMissingWideBackgroundKeepsTheNarrowOne) {
  WriteSkin(kSkin);
  RemoveFile("UI/Default/PairingWindow/WifiPairing_2_bg.png");
  host_.type = 2;
  BasicWifiPairingSceneController scenes(&host_);
  scenes.Engage();
  // This is the first change after Engage(), so standby runs before it and loads the narrow
  // background that the check below still finds.
  scenes.ChangeScene(3);
  // Unlike a missing skin file, a missing background image does not stop the scene from being
  // recorded.
  EXPECT_EQ(scenes.CurrentState(), 3);
  EXPECT_EQ(ImageName(panel_->backgroundImage()), "WifiPairing_2_bg_small.png");

  // A missing narrow background clears the one shown.
  RemoveFile("UI/Default/PairingWindow/WifiPairing_2_bg_small.png");
  scenes.ChangeScene(1);
  // The two arrangements treat a missing image differently: the wide one leaves the current
  // background in place, while standby replaces it with an empty image.
  EXPECT_TRUE(panel_->backgroundImage().isNull());
}

}  // namespace wifipairing_scenes_test
