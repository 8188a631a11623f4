/*
 * Turns pointer and key requests into XTEST fake events on its own X connection. Open refuses to
 * build an injector unless the server answers and has the extension. The calls that send events
 * share one pattern: give up if the connection is lost, take an error mark, queue the events, then
 * let Finish turn the errors since that mark into an outcome. PointerLocation queries the server
 * instead and judges the reply itself.
 */
#include "platform/linux/XTestInputInjector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <iterator>

#include "base/Logging.h"
#include "platform/linux/X11Connection.h"

namespace {

// One table row: a macOS key code and the unshifted keysym of that key. Code 0 is a real key
// (XK_a), so zero can't mean "no key" on the macOS side.
struct MacKeysym {
  int32_t mac;
  KeySym keysym;
};

// macOS virtual key codes (the positions of an ANSI keyboard) and the US-layout
// keysyms of those keys. Codes without an entry (52 among them) have no key here.
constexpr MacKeysym kMacKeysyms[] = {
    {0, XK_a},         {1, XK_s},          {2, XK_d},          {3, XK_f},
    {4, XK_h},         {5, XK_g},          {6, XK_z},          {7, XK_x},
    {8, XK_c},         {9, XK_v},          {10, XK_section},   {11, XK_b},
    {12, XK_q},        {13, XK_w},         {14, XK_e},         {15, XK_r},
    {16, XK_y},        {17, XK_t},         {18, XK_1},         {19, XK_2},
    {20, XK_3},        {21, XK_4},         {22, XK_6},         {23, XK_5},
    {24, XK_equal},    {25, XK_9},         {26, XK_7},         {27, XK_minus},
    {28, XK_8},        {29, XK_0},         {30, XK_bracketright}, {31, XK_o},
    {32, XK_u},        {33, XK_bracketleft}, {34, XK_i},       {35, XK_p},
    {36, XK_Return},   {37, XK_l},         {38, XK_j},         {39, XK_apostrophe},
    {40, XK_k},        {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma},
    {44, XK_slash},    {45, XK_n},         {46, XK_m},         {47, XK_period},
    {48, XK_Tab},      {49, XK_space},     {50, XK_grave},     {51, XK_BackSpace},
    {53, XK_Escape},   {55, XK_Super_L},   {56, XK_Shift_L},   {57, XK_Caps_Lock},
    {58, XK_Alt_L},    {59, XK_Control_L}, {60, XK_Shift_R},   {61, XK_Alt_R},
    {62, XK_Control_R}, {65, XK_KP_Decimal}, {67, XK_KP_Multiply}, {69, XK_KP_Add},
    {71, XK_Num_Lock}, {75, XK_KP_Divide}, {76, XK_KP_Enter},  {78, XK_KP_Subtract},
    {81, XK_KP_Equal}, {82, XK_KP_0},      {83, XK_KP_1},      {84, XK_KP_2},
    {85, XK_KP_3},     {86, XK_KP_4},      {87, XK_KP_5},      {88, XK_KP_6},
    {89, XK_KP_7},     {91, XK_KP_8},      {92, XK_KP_9},      {96, XK_F5},
    {97, XK_F6},       {98, XK_F7},        {99, XK_F3},        {100, XK_F8},
    {101, XK_F9},      {103, XK_F11},      {105, XK_F13},      {109, XK_F10},
    {111, XK_F12},     {114, XK_Insert},   {115, XK_Home},     {116, XK_Prior},
    {117, XK_Delete},  {118, XK_F4},       {119, XK_End},      {120, XK_F2},
    {121, XK_Next},    {122, XK_F1},       {123, XK_Left},     {124, XK_Right},
    {125, XK_Down},    {126, XK_Up},
};

}  // namespace

std::unique_ptr<XTestInputInjector> XTestInputInjector::Open(const std::string& name) {
  std::unique_ptr<X11Connection> connection = X11Connection::Open(name);
  if (connection == nullptr) {
    LOG(LS_WARNING) << "No X server answers at \"" << name
                    << "\": remote input is not available";
    return nullptr;
  }
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  // The call requires all four output arguments, but only its yes or no answer matters here.
  // Returning null below also destroys the connection just opened.
  if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) {
    LOG(LS_WARNING) << "The X server at \"" << name
                    << "\" has no XTEST extension: remote input is not available";
    return nullptr;
  }
  return std::unique_ptr<XTestInputInjector>(new XTestInputInjector(std::move(connection)));
}

XTestInputInjector::XTestInputInjector(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

XTestInputInjector::~XTestInputInjector() = default;

// A linear scan over the table: 36 gives XK_Return, while 52 matches no row and gives NoSymbol,
// which is 0.
unsigned long XTestInputInjector::MacKeyCodeToKeysym(int32_t macKeyCode) {
  for (const MacKeysym& entry : kMacKeysyms) {
    if (entry.mac == macKeyCode) return entry.keysym;
  }
  return NoSymbol;
}

// The connection is set once in the constructor and not reopened here, so after a loss a new
// injector has to come from Open.
bool XTestInputInjector::IsAvailable() { return !connection_->lost(); }

// Tells a lost connection from a refused request: the first gives kNotAvailable, the second
// kFailed with a warning that names the call through the what argument. Callers must take the mark
// before queuing their events, or an error of theirs could be missed.
InputOutcome XTestInputInjector::Finish(unsigned long mark, const char* what) {
  if (!connection_->FailedSince(mark)) return InputOutcome::kDone;
  if (connection_->lost()) return InputOutcome::kNotAvailable;
  LOG(LS_WARNING) << what << ": the X server refused the request (error "
                  << connection_->LastErrorCode() << ")";
  return InputOutcome::kFailed;
}

InputOutcome XTestInputInjector::MovePointer(int32_t x, int32_t y, Motion) {
  // A held button is the server's own state: a drag is a plain motion here.
  if (connection_->lost()) return InputOutcome::kNotAvailable;
  const unsigned long mark = connection_->ErrorMark();
  Display* display = connection_->display();
  // The last argument is a delay in milliseconds, and CurrentTime is 0, so the event is due at
  // once. The coordinates are absolute on the default screen.
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  return Finish(mark, "MovePointer");
}

InputOutcome XTestInputInjector::PointerLocation(int32_t* x, int32_t* y) {
  if (connection_->lost()) return InputOutcome::kNotAvailable;
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int winX = 0;
  int winY = 0;
  unsigned int mask = 0;
  const unsigned long mark = connection_->ErrorMark();
  // XQueryPointer waits for the server's reply, so the position is current. It returns False when
  // the pointer is on a different screen from the root window, which gives kFailed while the
  // connection still stands.
  if (!XQueryPointer(connection_->display(), connection_->root(), &root, &child, &rootX,
                     &rootY, &winX, &winY, &mask) ||
      connection_->ErrorSince(mark)) {
    return connection_->lost() ? InputOutcome::kNotAvailable : InputOutcome::kFailed;
  }
  // Either output may be null when the caller wants one coordinate only. Both stay untouched on
  // failure.
  if (x != nullptr) *x = rootX;
  if (y != nullptr) *y = rootY;
  return InputOutcome::kDone;
}

InputOutcome XTestInputInjector::Button(MouseButton button, bool down, int32_t x, int32_t y,
                                        int32_t) {
  // The click count is the receiving client's to find from the presses' timing.
  if (connection_->lost()) return InputOutcome::kNotAvailable;
  const unsigned long mark = connection_->ErrorMark();
  Display* display = connection_->display();
  // The motion goes first so that the press or release lands at x, y and not wherever the pointer
  // was. Both events fall under one mark, so a refusal of either one fails the call.
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  // X numbers the left button 1 and the right button 3, with the middle one between them. Any
  // value other than kRightButton is sent as Button1.
  XTestFakeButtonEvent(display, button == kRightButton ? Button3 : Button1, down ? True : False,
                       CurrentTime);
  return Finish(mark, "Button");
}

InputOutcome XTestInputInjector::Key(int32_t macKeyCode, bool down, uint64_t) {
  if (connection_->lost()) return InputOutcome::kNotAvailable;
  // Two lookups lead to the key: macOS code 0 becomes XK_a here, then the server's keymap says
  // which keycode carries XK_a. Either one can come up empty, and then nothing is sent.
  const KeySym keysym = MacKeyCodeToKeysym(macKeyCode);
  if (keysym == NoSymbol) {
    LOG(LS_INFO) << "Key: macOS key code " << macKeyCode << " has no key here; ignored";
    return InputOutcome::kFailed;
  }
  Display* display = connection_->display();
  // The keycode depends on the server's keyboard layout, so it is looked up for each event and not
  // stored in the table. Zero is never a valid keycode.
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) {
    LOG(LS_INFO) << "Key: the X keymap has no key for macOS key code " << macKeyCode
                 << "; ignored";
    return InputOutcome::kFailed;
  }
  const unsigned long mark = connection_->ErrorMark();
  XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
  return Finish(mark, "Key");
}
