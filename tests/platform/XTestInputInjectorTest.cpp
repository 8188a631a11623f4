// Input injection through XTest against the test's Xvfb, read back by a client of
// the test's own: where the pointer lands, which buttons and keys are held; and the
// null injector where there is no server.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/linux/XTestInputInjector.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>

#include "platform/InputInjector.h"
#include "platform/null/NullInputInjector.h"
#include "support/platform/LogCounter.h"
#include "support/platform/XvfbFixture.h"

namespace {

// The test's view of the server: the pointer and the keyboard as it holds them.
class XServerView {
 public:
  // XOpenDisplay gives null when no server answers, and the constructor doesn't report it. Callers
  // check ok() first, because Pointer and KeyHeld use display_ without a check. The connection is
  // separate from the injector's, so what is read here is the server's own state.
  explicit XServerView(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~XServerView() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  // A copy would hold the same Display, and the second destructor would close it again.
  XServerView(const XServerView&) = delete;
  XServerView& operator=(const XServerView&) = delete;

  bool ok() const { return display_ != nullptr; }
  // The pointer's root position and its button and modifier mask.
  void Pointer(int* x, int* y, unsigned int* mask) {
    Window root = 0;
    Window child = 0;
    int wx = 0;
    int wy = 0;
    // Xlib fills every output, so the child window and the window-relative position need somewhere
    // to go even though they are dropped.
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, x, y, &wx, &wy, mask);
  }
  bool KeyHeld(KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    // Keycode 0 means that no key of the server's keyboard map gives this keysym, so it can't be
    // held.
    if (code == 0) return false;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    // The key map is 256 bits, one for each keycode, lowest bit first. Keycode 38, for example, is
    // byte 4 (38 / 8), bit 6 (38 % 8).
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  }

 private:
  Display* const display_;
};

class XTestInputInjectorTest : public qvtest::XvfbFixture {
 protected:
  void SetUp() override {
    XvfbFixture::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // looked up here before a connection is tried.
    if (IsSkipped() || HasFatalFailure()) return;
    injector_ = XTestInputInjector::Open(name());
    ASSERT_NE(injector_, nullptr);
    view_ = std::make_unique<XServerView>(name());
    ASSERT_TRUE(view_->ok());
  }

  std::unique_ptr<XTestInputInjector> injector_;
  std::unique_ptr<XServerView> view_;
};

TEST_F(XTestInputInjectorTest, ThePointerLandsWhereAskedAndReadsBack) {
  ASSERT_TRUE(injector_->IsAvailable());
  // Both coordinates change from each point to the next, so a second or third move that did
  // nothing would show.
  for (const auto& [x, y] : {std::pair{1540, 50}, std::pair{3, 2100}, std::pair{0, 0}}) {
    ASSERT_EQ(injector_->MovePointer(x, y, InputInjector::kMoved), InputOutcome::kDone);
    // No expected coordinate is negative, so an output left unwritten can't pass for a right
    // answer.
    int vx = -1;
    int vy = -1;
    unsigned int mask = 0;
    // This query travels on another connection with no wait before it, so the move must have
    // reached the server by the time MovePointer returns.
    view_->Pointer(&vx, &vy, &mask);
    EXPECT_EQ(vx, x);
    EXPECT_EQ(vy, y);
    int32_t rx = -1;
    int32_t ry = -1;
    ASSERT_EQ(injector_->PointerLocation(&rx, &ry), InputOutcome::kDone);
    EXPECT_EQ(rx, x);
    EXPECT_EQ(ry, y);
  }
}

TEST_F(XTestInputInjectorTest, ButtonsArePressedWhereAskedAndReleased) {
  // X numbers the middle button 2, which is why the right one is checked with Button3Mask.
  struct {
    InputInjector::MouseButton button;
    unsigned int mask;
  } const cases[] = {{InputInjector::kLeftButton, Button1Mask},
                     {InputInjector::kRightButton, Button3Mask}};
  for (const auto& c : cases) {
    // Nothing moves the pointer here first: the press itself has to bring it to 300,200. In the
    // second round it comes from 310,210.
    ASSERT_EQ(injector_->Button(c.button, true, 300, 200, 1), InputOutcome::kDone);
    int x = -1;
    int y = -1;
    unsigned int mask = 0;
    view_->Pointer(&x, &y, &mask);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    EXPECT_NE(mask & c.mask, 0u);
    // A drag is a move with the button held.
    ASSERT_EQ(injector_->MovePointer(310, 210, InputInjector::kLeftDragged), InputOutcome::kDone);
    ASSERT_EQ(injector_->Button(c.button, false, 310, 210, 2), InputOutcome::kDone);
    view_->Pointer(&x, &y, &mask);
    // Both masks are checked, not just c.mask, so a left button left down by the drag in the right
    // button's round would show as well.
    EXPECT_EQ(mask & (Button1Mask | Button3Mask), 0u);
  }
}

TEST_F(XTestInputInjectorTest, MacKeyCodesPressAndReleaseTheirKeys) {
  // Code 0 is a real key, the letter a, so zero can't stand for "no key" in the mapping.
  struct {
    int32_t mac;
    KeySym keysym;
  } const cases[] = {{0, XK_a}, {126, XK_Up}, {96, XK_F5}, {56, XK_Shift_L}, {116, XK_Prior}};
  for (const auto& c : cases) {
    EXPECT_EQ(XTestInputInjector::MacKeyCodeToKeysym(c.mac), c.keysym);
    ASSERT_EQ(injector_->Key(c.mac, true, 0), InputOutcome::kDone);
    EXPECT_TRUE(view_->KeyHeld(c.keysym)) << c.mac;
    ASSERT_EQ(injector_->Key(c.mac, false, 0), InputOutcome::kDone);
    EXPECT_FALSE(view_->KeyHeld(c.keysym)) << c.mac;
  }
}

TEST_F(XTestInputInjectorTest, ACodeWithoutAKeyIsIgnoredWithOneLine) {
  qvtest::LogCounter line("macOS key code 52");
  EXPECT_EQ(injector_->Key(52, true, 0), InputOutcome::kFailed);
  EXPECT_EQ(injector_->Key(-3, false, 0), InputOutcome::kFailed);
  // Read after both calls: the refusal of -3 must not add a second line with this text.
  EXPECT_EQ(line.count(), 1);
  // NoSymbol is a signed long constant; the cast avoids comparing signed with unsigned.
  EXPECT_EQ(XTestInputInjector::MacKeyCodeToKeysym(52), static_cast<unsigned long>(NoSymbol));
}

TEST_F(XTestInputInjectorTest, OpenPicksXTestWhereAServerAnswers) {
  std::unique_ptr<InputInjector> opened = OpenInputInjector(name().c_str());
  EXPECT_TRUE(opened->IsAvailable());
  EXPECT_EQ(opened->MovePointer(12, 34, InputInjector::kMoved), InputOutcome::kDone);
}

TEST(NullInputInjectorTest, WithoutADisplayNothingIsAvailable) {
  // Set up before the open, because the line is expected while OpenInputInjector runs.
  qvtest::LogCounter quiet("remote input is not available");
  std::unique_ptr<InputInjector> injector = OpenInputInjector("");
  EXPECT_EQ(quiet.count(), 1);
  ASSERT_NE(dynamic_cast<NullInputInjector*>(injector.get()), nullptr);
  EXPECT_FALSE(injector->IsAvailable());
  // Starting from 5 shows that PointerLocation writes 0 to x even though it answers kNotAvailable.
  int32_t x = 5;
  int32_t y = 5;
  EXPECT_EQ(injector->PointerLocation(&x, &y), InputOutcome::kNotAvailable);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(injector->MovePointer(1, 2, InputInjector::kMoved), InputOutcome::kNotAvailable);
  EXPECT_EQ(injector->Button(InputInjector::kLeftButton, true, 1, 2, 1),
            InputOutcome::kNotAvailable);
  EXPECT_EQ(injector->Key(0, true, 0), InputOutcome::kNotAvailable);
}

}  // namespace
