// The remote-input handler against a recording injector: records in, injected
// calls out, for keys, Caps Lock, special keys, moves on the shared display, drags,
// remote-control moves and keys, and single and double clicks.
#include "features/HIDInputHandlerMac.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "features/HIDEvent.h"
#include "features/MacDisplays.h"
#include "platform/InputInjector.h"
#include "support/CaseLabel.h"
#include "support/kit/LogCapture.h"
#include "support/platform/LogCounter.h"
#include "support/platform/RecordingInputInjector.h"

namespace hid_input_handler_test {

using qvtest::RecordingInputInjector;

// One row of the table: the records are fed in order to a handler that starts afresh, and the
// calls are the complete list of what it must inject. A record reads {kind, param1, param2,
// param3, param4}, so {2, 8, 30, 0, 0} is a keyboard record with action 8 and symbol 30, and {1,
// 0, 0, 100, 50} is a mouse record with action 0 at 100, 50.
struct HandlerCase {
  const char* name;
  std::vector<HIDEvent> records;
  std::vector<std::string> calls;
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const HandlerCase& c) { return out << c.name; }

// Where the recording pointer starts, and the shared display's corner.
constexpr int32_t kStartX = 7;
constexpr int32_t kStartY = 8;
// The corner is away from the origin so that a move which lost its offset shows: position 100, 50
// has to arrive as 1440 + 100, 0 + 50.
constexpr float kCornerX = 1440;
constexpr float kCornerY = 0;

// Ties one handler to its recording injector and to a display with fixed bounds. Caps Lock, click
// and drag state live in the handler, so a test that must start clean makes its own rig.
class HandlerRig {
 public:
  HandlerRig() {
    auto injector = std::make_unique<RecordingInputInjector>();
    // The plain pointer is taken before the move below, which leaves the unique_ptr null.
    injector_ = injector.get();
    injector_->SetPointer(kStartX, kStartY);
    handler_ = std::make_unique<HIDInputHandlerMac>(std::move(injector));
    auto displays = std::make_unique<MacDisplays>();
    displays->Init();
    // Set after Init, so the expected positions rest on these numbers whatever displays the
    // machine has.
    displays->Bounds = {kCornerX, kCornerY, 1920, 1080};
    handler_->SetDisplays(std::move(displays));
  }

  // As the processor hands records on.
  void Feed(const HIDEvent& r) {
    // Each kind uses other parameters: mouse and remote control take the action and a position and
    // drop param2, while the keyboard takes the action and the symbol in param2. A record of
    // another kind reaches no handler method.
    if (r.kind == HIDEvent::kMouse) handler_->OnMouseEvent(r.param1, r.param3, r.param4);
    if (r.kind == HIDEvent::kKeyboard) handler_->OnKeyboardEvent(r.param1, r.param2);
    if (r.kind == HIDEvent::kRemoteControl) handler_->OnRCEvent(r.param1, r.param3, r.param4);
  }

  HIDInputHandlerMac& handler() { return *handler_; }
  RecordingInputInjector& injector() { return *injector_; }

 private:
  // Not owned: the injector belongs to handler_, so this pointer is good only while that handler
  // lives.
  RecordingInputInjector* injector_ = nullptr;
  std::unique_ptr<HIDInputHandlerMac> handler_;
};

class HIDInputHandlerMacTableTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(HIDInputHandlerMacTableTest, InjectsWhatTheRecordsAsk) {
  const HandlerCase& c = GetParam();
  qvtest::LogCounter quiet("");
  HandlerRig rig;
  for (const HIDEvent& r : c.records) rig.Feed(r);
  // Whole lists are compared, so an extra, missing or reordered call fails as well as a wrong one.
  EXPECT_EQ(rig.injector().Calls(), c.calls);
}

// Later calls in a row depend on earlier records. Symbol 58 flips Caps Lock on its down, so that
// press already carries 65536, its release keeps it, and the next press of 58 goes back to 0. A
// left press reports click count 1 and the following one 2, unless a move, a key or an unknown
// action comes between. Shared-display moves add the corner (1440 + 10 = 1450) and stop at the
// 32-bit limits; remote-control moves add to the pointer: 7 + 10 = 17 and 8 - 5 = 3, then 17 - 17
// = 0.
const HandlerCase kHandlerCases[] = {
    {"key A down and up", {{2, 8, 30, 0, 0}, {2, 9, 30, 0, 0}}, {"key 0 down 0", "key 0 up 0"}},
    {"any other keyboard action is a key up", {{2, 3, 2, 0, 0}}, {"key 18 up 0"}},
    {"caps lock flag follows its mark",
     {{2, 8, 58, 0, 0}, {2, 9, 58, 0, 0}, {2, 8, 30, 0, 0}, {2, 9, 30, 0, 0},
      {2, 8, 58, 0, 0}, {2, 9, 58, 0, 0}, {2, 8, 30, 0, 0}},
     {"key 57 down 65536", "key 57 up 65536", "key 0 down 65536", "key 0 up 65536",
      "key 57 down 0", "key 57 up 0", "key 0 down 0"}},
    {"special keys, index 17 and above and below 0 give 52",
     {{2, 13, 1, 0, 0}, {2, 14, 1, 0, 0}, {2, 13, 16, 0, 0}, {2, 13, 17, 0, 0},
      {2, 14, 20, 0, 0}, {2, 13, -1, 0, 0}},
     {"key 126 down 0", "key 126 up 0", "key 36 down 0", "key 52 down 0", "key 52 up 0",
      "key 52 down 0"}},
    {"special keys carry no caps lock flag", {{2, 8, 58, 0, 0}, {2, 13, 0, 0, 0}},
     {"key 57 down 65536", "key 55 down 0"}},
    {"symbols without a key post nothing",
     {{2, 8, 69, 0, 0}, {2, 8, 86, 0, 0}, {2, 8, 0, 0, 0}, {2, 9, 89, 0, 0},
      {2, 8, INT_MIN, 0, 0}, {2, 8, 88, 0, 0}},
     {"key 111 down 0"}},
    {"move lands on the shared display", {{1, 0, 0, 100, 50}}, {"move 1540 50 moved"}},
    {"move far out stays in range", {{1, 0, 0, INT_MAX, INT_MIN}},
     {"move 2147483647 -2147483648 moved"}},
    {"moves after a left down are drags until the next button action",
     {{1, 1, 0, 0, 0}, {1, 0, 0, 10, 10}, {1, 0, 0, 20, 20}, {1, 2, 0, 0, 0},
      {1, 0, 0, 30, 30}},
     {"button left down 7 8 1", "move 1450 10 drag", "move 1460 20 drag",
      "button left up 1460 20 1", "move 1470 30 moved"}},
    {"click then double click then a new click",
     {{1, 1, 0, 0, 0}, {1, 2, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 2, 0, 0, 0}, {1, 1, 0, 0, 0},
      {1, 2, 0, 0, 0}},
     {"button left down 7 8 1", "button left up 7 8 1", "button left down 7 8 2",
      "button left up 7 8 2", "button left down 7 8 1", "button left up 7 8 1"}},
    {"presses without releases repeat the double click's press until a release",
     {{1, 1, 0, 0, 0}, {1, 2, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0},
      {1, 2, 0, 0, 0}, {1, 1, 0, 0, 0}},
     {"button left down 7 8 1", "button left up 7 8 1", "button left down 7 8 2",
      "button left down 7 8 2", "button left down 7 8 2", "button left up 7 8 2",
      "button left down 7 8 1"}},
    {"a move between clicks starts over",
     {{1, 1, 0, 0, 0}, {1, 2, 0, 0, 0}, {1, 0, 0, 1, 2}, {1, 1, 0, 0, 0}, {1, 2, 0, 0, 0}},
     {"button left down 7 8 1", "button left up 7 8 1", "move 1441 2 moved",
      "button left down 1441 2 1", "button left up 1441 2 1"}},
    {"an unknown mouse action starts the click over",
     {{1, 1, 0, 0, 0}, {1, 7, 0, 0, 0}, {1, 2, 0, 0, 0}, {1, 1, 0, 0, 0}},
     {"button left down 7 8 1", "button left up 7 8 1", "button left down 7 8 1"}},
    {"right button at the pointer", {{1, 3, 0, 5, 5}, {1, 4, 0, 5, 5}},
     {"button right down 7 8 1", "button right up 7 8 1"}},
    {"remote control moves relative", {{3, 0, 0, 10, -5}, {3, 0, 0, -17, 0}},
     {"move 17 3 moved", "move 0 3 moved"}},
    {"remote control clicks and double clicks",
     {{3, 1, 0, 0, 0}, {3, 2, 0, 0, 0}, {3, 1, 0, 0, 0}, {3, 2, 0, 0, 0}, {3, 3, 0, 0, 0},
      {3, 4, 0, 0, 0}},
     {"button left down 7 8 1", "button left up 7 8 1", "button left down 7 8 2",
      "button left up 7 8 2", "button right down 7 8 1", "button right up 7 8 1"}},
    {"remote control page keys and shift F5",
     {{3, 10, 0, 0, 0}, {3, 11, 0, 0, 0}, {3, 12, 0, 0, 0}, {3, 9, 0, 0, 0}, {3, 13, 0, 0, 0}},
     {"key 116 down 0", "key 116 up 0", "key 121 down 0", "key 121 up 0", "key 56 down 0",
      "key 96 down 0", "key 96 up 0", "key 56 up 0"}},
    {"remote control keys reset the click",
     {{3, 1, 0, 0, 0}, {3, 2, 0, 0, 0}, {3, 10, 0, 0, 0}, {3, 1, 0, 0, 0}},
     {"button left down 7 8 1", "button left up 7 8 1", "key 116 down 0", "key 116 up 0",
      "button left down 7 8 1"}},
};

INSTANTIATE_TEST_SUITE_P(Records, HIDInputHandlerMacTableTest, ::testing::ValuesIn(kHandlerCases),
                         [](const ::testing::TestParamInfo<HandlerCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in a test
                           // name, and no duplicates; the case names hold spaces and commas, hence
                           // the conversion.
                           return qvtest::CaseLabel(info.param.name);
                         });

TEST(HIDInputHandlerMacTest, KeepsTheStateItReports) {
  qvtest::LogCounter dragging("Dragging");
  HandlerRig rig;
  EXPECT_EQ(rig.handler().ClickState(), 1);
  EXPECT_FALSE(rig.handler().Dragging());
  EXPECT_FALSE(rig.handler().CapsLock());
  rig.Feed({1, 1, 0, 0, 0});
  // ClickState is the count the next left press will report, not that of the last one: this press
  // went out as 1 and moved the state on to 2.
  EXPECT_EQ(rig.handler().ClickState(), 2);
  rig.Feed({1, 0, 0, 1, 1});
  rig.Feed({1, 0, 0, 2, 2});
  EXPECT_TRUE(rig.handler().Dragging());
  EXPECT_EQ(dragging.count(), 1);  // once per drag
  // The moves put the count back from 2 to 1, so a press after a drag is a single click.
  EXPECT_EQ(rig.handler().ClickState(), 1);
  // The down alone flips the flag; no release is needed.
  rig.Feed({2, 8, 58, 0, 0});
  EXPECT_TRUE(rig.handler().CapsLock());
}

// The words of a log line's message (after "[I] File.cpp:123: "): runs of letters
// and digits.
std::vector<std::string> MessageWords(const std::string& line) {
  // The prefix is skipped because its source line number could equal a symbol or key code: in
  // "File.cpp:35: text" the 35 would pass for the symbol of "h". A line without such a prefix is
  // scanned from its start.
  const size_t file = line.find(".cpp:");
  const size_t text = file == std::string::npos ? 0 : line.find(": ", file);
  std::vector<std::string> words;
  std::string word;
  for (size_t i = text == std::string::npos ? 0 : text; i <= line.size(); ++i) {
    // The loop runs one step past the end and reads a space there, which closes a word that ends
    // the line.
    const char c = i < line.size() ? line[i] : ' ';
    // The cast is needed because isalnum is undefined for a negative char, as bytes above 127 can
    // be.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Remote keystrokes may be a password: whatever a key does (typed, Caps Lock, a
// symbol without a key, a special key), no log line at any severity names its
// symbol, its key code or its character, and every key still reaches the injector.
TEST(HIDInputHandlerMacTest, NeitherLogsNorLosesTheTypedSymbols) {
  struct Press {
    int32_t action;  // 8/9 typed down/up, 13/14 special key down/up
    int32_t symbol;
    const char* character;
  };
  constexpr int32_t kNumLock = 69;  // a symbol without a key
  constexpr int32_t kReturn = 16;   // special-key index
  // Caps Lock, "h", Caps Lock, "unt42", Num Lock, Return: no key whose symbol or
  // code is also an action number.
  std::vector<Press> presses = {{8, HIDInputHandlerMac::kSymbolCapsLock, ""}};
  presses.push_back({8, 35, "h"});
  presses.push_back({8, HIDInputHandlerMac::kSymbolCapsLock, ""});
  for (const Press& p : {Press{8, 22, "u"}, Press{8, 49, "n"}, Press{8, 20, "t"},
                         Press{8, 5, "4"}, Press{8, 3, "2"}, Press{8, kNumLock, ""},
                         Press{13, kReturn, ""}}) {
    presses.push_back(p);
  }

  qvtest::LogCapture log(talk_base::LS_SENSITIVE, true);
  HandlerRig rig;
  std::set<std::string> secrets;
  std::vector<std::string> expected;
  bool caps = false;
  for (const Press& p : presses) {
    const bool special = p.action == 13;
    // The two tables number their keys differently: 16 as a special-key index gives code 36, so
    // the action decides which one to ask.
    const int32_t code = special ? HIDInputHandlerMac::SpecialKeyCode(p.symbol)
                                 : HIDInputHandlerMac::KeyCodeOfSymbol(p.symbol);
    secrets.insert(std::to_string(p.symbol));
    // A symbol without a key gives -1. Its symbol must still stay out of the log, but there is no
    // code to hide and, further down, no call to expect.
    if (code >= 0) secrets.insert(std::to_string(code));
    if (*p.character != '\0') {
      secrets.insert(p.character);
      // Both cases are forbidden, since "h" is typed with Caps Lock on. For a digit toupper
      // changes nothing and the set drops the duplicate.
      secrets.insert(std::string(1, static_cast<char>(std::toupper(*p.character))));
    }
    // Flipped before the flags are worked out, because the Caps Lock press itself carries the new
    // state. Here the first Caps Lock and "h" expect the flag, and from the second Caps Lock on it
    // is 0.
    if (p.symbol == HIDInputHandlerMac::kSymbolCapsLock) caps = !caps;
    const std::string flags =
        std::to_string(caps && !special ? InputInjector::kFlagAlphaShift : 0);
    rig.Feed({2, p.action, p.symbol, 0, 0});
    // The release is the press's action plus one: 8 and 9 for typed keys, 13 and 14 for special
    // ones.
    rig.Feed({2, p.action + 1, p.symbol, 0, 0});
    if (code >= 0) {
      expected.push_back("key " + std::to_string(code) + " down " + flags);
      expected.push_back("key " + std::to_string(code) + " up " + flags);
    }
  }
  EXPECT_EQ(rig.injector().Calls(), expected);

  // The numbers the handler may log (the actions) are none of the keys'.
  for (const char* action : {"8", "9", "13", "14"}) ASSERT_EQ(secrets.count(action), 0u);
  const std::vector<std::string> lines = log.Lines();
  // Without any captured line the loop below would pass having checked nothing.
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    // Catches the text logged in one piece, which the word check misses because the set holds its
    // characters singly.
    EXPECT_EQ(line.find("unt42"), std::string::npos) << line;
    EXPECT_EQ(line.find("Symbol"), std::string::npos) << line;
    for (const std::string& word : MessageWords(line)) {
      // Only whole words count, so 135 does not match 35. A lone letter does: "don't" in a log
      // message splits into "don" and "t", and "t" is one of the typed characters.
      EXPECT_EQ(secrets.count(word), 0u) << "\"" << word << "\" in: " << line;
    }
  }
}

// SetDisplays is not called here, so the position passes through with nothing added: 100, 50,
// where the rig's display would give 1540, 50.
TEST(HIDInputHandlerMacTest, WithoutDisplaysTheCornerIsTheOrigin) {
  auto injector = std::make_unique<RecordingInputInjector>();
  RecordingInputInjector* calls = injector.get();
  HIDInputHandlerMac handler(std::move(injector));
  handler.OnMouseEvent(0, 100, 50);
  EXPECT_EQ(calls->Calls(), std::vector<std::string>{"move 100 50 moved"});
}

// Symbol 88 has a key and 89 is past the end, while 70 is a gap between symbols that have keys.
// The tables differ on a miss: a symbol answers -1, which injects nothing, but a special-key index
// out of range answers 52, which is still pressed.
TEST(HIDInputHandlerMacTest, TablesAnswerByIndex) {
  EXPECT_EQ(HIDInputHandlerMac::KeyCodeOfSymbol(1), 53);
  EXPECT_EQ(HIDInputHandlerMac::KeyCodeOfSymbol(88), 111);
  EXPECT_EQ(HIDInputHandlerMac::KeyCodeOfSymbol(70), -1);
  EXPECT_EQ(HIDInputHandlerMac::KeyCodeOfSymbol(89), -1);
  EXPECT_EQ(HIDInputHandlerMac::SpecialKeyCode(8), 117);
  EXPECT_EQ(HIDInputHandlerMac::SpecialKeyCode(17), 52);
}

}  // namespace hid_input_handler_test
