// The joiner previewer over a scripted controller link: the open command answered
// at once, late, never (the injected bound), negatively or without exchanges; one
// request in flight in scheme 0 and refresh-only requests in scheme 1; the
// placeholder at the recorded size after a stop; the ticket given back and both
// exchanges left at the end, and events after that reaching nothing. Over the real
// translator, the fake controller and a real data service: data events from a
// worker thread while the main thread waits for it without pumping.
#include "ui/JoinerPreviewer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/DataServiceApple.h"
#include "app/GuiThread.h"
#include "app/NotificationInfo.h"
#include "app/QVPBCAppleTranslator.h"
#include "app/QVPlayerAppleTranslator.h"
#include "core/RunLoopWaitUntil.h"
#include "services/DataServiceImp.h"
#include "support/app/AppTestRig.h"
#include "support/app/ExitDuringWait.h"
#include "support/app/FakePlaybackController.h"
#include "support/kit/KitTime.h"
#include "ui/SkinTestRig.h"

namespace joiner_previewer_test {

using uitest::kWaitSeconds;

constexpr char kJoiner[] = "Brisola_ClientB_host-b";
// The three numbers differ from one another so that a swapped id or ticket shows up as a mismatch,
// for example in the recorded "leave 11 12" and "unregister 5".
constexpr uint32_t kMsgExchange = 11;
constexpr uint32_t kDataExchange = 12;
constexpr uint32_t kTicket = 5;
constexpr char kPlaceholder[] = "UI/Default/AdminPanel/ICON_T_3.png";

// Builds the reply to the open command. With |withIds| false the code can still report success
// while both exchange ids are missing, which the previewer has to treat as a failed open.
QVariantMap OpenAnswer(int32_t code, bool withIds = true) {
  QVariantMap answer{{"ErrorCode", QVariant(qlonglong(code))}};
  if (withIds) {
    answer.insert("MsgExchangeID", QVariant(qulonglong(kMsgExchange)));
    answer.insert("DataExchangeID", QVariant(qulonglong(kDataExchange)));
  }
  return answer;
}

// A picture whose left half is |left| and right half |right|, as JPEG bytes.
std::vector<uint8_t> Jpeg(const QSize& size, const QColor& left, const QColor& right) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(left);
  // For a width of 320 the right half starts at x = 160. The tests sample well away from that
  // edge, at 40 and 280, because JPEG blurs colours across a sharp border.
  for (int y = 0; y < size.height(); ++y) {
    for (int x = size.width() / 2; x < size.width(); ++x) image.setPixelColor(x, y, right);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and so cannot be used in
  // a function that returns one.
  EXPECT_TRUE(image.save(&buffer, "JPG", 95));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The stream of one picture: the 8-byte length, then pieces of at most 0x8000.
std::vector<std::vector<uint8_t>> Stream(const std::vector<uint8_t>& picture) {
  std::vector<std::vector<uint8_t>> events;
  std::vector<uint8_t> header;
  // The length goes out most significant byte first: 5000 is 0x1388, so the header is six zero
  // bytes, then 0x13 and 0x88. The widening to 64 bits matters, since shifting a 32-bit size by 56
  // would be undefined.
  for (int shift = 56; shift >= 0; shift -= 8) {
    header.push_back(static_cast<uint8_t>(static_cast<uint64_t>(picture.size()) >> shift));
  }
  events.push_back(header);
  for (size_t offset = 0; offset < picture.size(); offset += 0x8000) {
    // The last piece takes what is left: 70000 bytes would go out as 32768, 32768 and 4464. An
    // empty picture gives the header alone.
    const size_t count = std::min<size_t>(0x8000, picture.size() - offset);
    events.emplace_back(picture.begin() + static_cast<std::ptrdiff_t>(offset),
                        picture.begin() + static_cast<std::ptrdiff_t>(offset + count));
  }
  return events;
}

// JPEG is lossy, so even a plain colour may not come back exactly. Each channel may be off by up
// to 24, still far less than the distance between the colours the tests tell apart.
bool Near(const QColor& a, const QColor& b) {
  constexpr int kJpegTolerance = 24;
  return std::abs(a.red() - b.red()) <= kJpegTolerance &&
         std::abs(a.green() - b.green()) <= kJpegTolerance &&
         std::abs(a.blue() - b.blue()) <= kJpegTolerance;
}

// The controller as the previewer sees it, scripted. Returns come on threads of
// their own, as the controller's thread would bring them.
class ScriptedLink : public JoinerPreviewLink {
 public:
  // kNotSent makes Command return false. The other three return true and differ only in when the
  // return selector is called: from a new thread straight away, from a new thread once the main
  // loop has turned, or not at all unless the test calls AnswerOpen itself.
  enum class Open { kAtOnce, kLate, kNever, kNotSent };

  struct Request {
    QString name;
    QVariantMap argument;
    uint32_t exchangeId;
  };

  ~ScriptedLink() override {
    // The answering threads use this object's members, and destroying a joinable std::thread ends
    // the process. Joining in the destructor's body keeps the mutexes and the selector alive until
    // the last answer is through.
    for (std::thread& thread : threads_) thread.join();
  }

  // The test sets the script before it calls Create. The open command is handled inside Create, so
  // a later change to |open|, |openAnswer| or |ticket| would miss it. |acceptRequests| is read at
  // each request and may be switched in mid-test.
  Open open = Open::kAtOnce;
  QVariantMap openAnswer = OpenAnswer(0);
  uint32_t ticket = kTicket;
  bool acceptRequests = true;

  bool Command(const QString& name, const QVariantMap& argument,
               TwoObjectSelector returnSelector) override {
    {
      // The selector has to be stored before an answering thread starts, because AnswerOpen picks
      // it up from openReturn_. The command is recorded even when it is then refused, so a test
      // can check its arguments in the kNotSent case too.
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(Request{name, argument, 0});
      openReturn_ = returnSelector;
    }
    switch (open) {
      case Open::kNotSent:
        return false;
      case Open::kNever:
        return true;
      case Open::kAtOnce:
        threads_.emplace_back([this] { AnswerOpen(openAnswer); });
        return true;
      case Open::kLate:
        // Answers once the main thread has run a posted task: it is inside its
        // wait with its loop turning.
        threads_.emplace_back([this] {
          // The promise is shared with the posted task because that task may run after this thread
          // has given up waiting. A promise on this thread's stack would be gone by then.
          auto pumped = std::make_shared<std::promise<void>>();
          std::future<void> seen = pumped->get_future();
          GuiThread::Post([pumped] { pumped->set_value(); });
          // If the main loop never turns, no answer is given at all, so a previewer that blocked
          // without pumping would fail to open instead of passing by luck.
          if (seen.wait_for(std::chrono::milliseconds(qvtest::kLongWaitMs)) ==
              std::future_status::ready) {
            AnswerOpen(openAnswer);
          }
        });
        return true;
    }
    return false;
  }

  bool IssueCommand2Peer(const QString& name, const QVariantMap& argument, uint32_t exchangeId,
                         TwoObjectSelector returnSelector) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A refused request is not recorded, so the count of requests holds accepted ones only. The
    // return selector is never called here: in these tests a request is finished by its data or by
    // its time bound, not by a command return.
    if (!acceptRequests) return false;
    requests_.push_back(Request{name, argument, exchangeId});
    return true;
  }

  uint32_t RegisterDataReceiver(DataHandlerApple::Selector selector) override {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    // Set even when the scripted ticket is 0, and not cleared by an unregister: it says that a
    // registration was tried. With ticket 0 no receiver is kept, so Deliver would return false.
    registered_ = true;
    if (ticket != 0) receiver_ = std::move(selector);
    return ticket;
  }

  // Waits for a delivery in progress, as the data service does.
  void UnregisterDataReceiver(uint32_t closed) override {
    // This is the one method that holds both mutexes. It takes deliveryMutex_ first, and nothing
    // in this class nests them the other way round; new code has to keep that order or two threads
    // could block each other.
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    receiver_ = nullptr;
    std::lock_guard<std::mutex> record(mutex_);
    ends_.push_back("unregister " + std::to_string(closed));
  }

  bool LeaveExchanges(uint32_t msgExchangeId, uint32_t dataExchangeId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ends_.push_back("leave " + std::to_string(msgExchangeId) + " " + std::to_string(dataExchangeId));
    return true;
  }

  // The open command's return, from the calling thread.
  void AnswerOpen(const QVariantMap& answer) {
    TwoObjectSelector selector;
    {
      // The selector is copied under the lock and called outside it. The call may lead back into
      // the link, for example to LeaveExchanges after a late answer, and that takes the same
      // non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      selector = openReturn_;
    }
    QVariant reply = QVariantMap();
    if (selector) selector(QVariant(answer), reply);
  }

  // One data event of |ticketOf| through the registered receiver; false without
  // one. The bytes live only during the call, as the data service's do.
  bool Deliver(uint32_t ticketOf, uint32_t event, std::vector<uint8_t> bytes) {
    // The lock is held throughout the receiver's call, which is what makes UnregisterDataReceiver
    // wait for a delivery in progress.
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    if (!receiver_) return false;
    // The dictionary carries a bare pointer to the bytes, and DataLen is the only word on how many
    // there are. The receiver has to copy them before it returns.
    QVariantMap dictionary{{"Ticket", QVariant(uint(ticketOf))},
                           {"Event", QVariant(uint(event))},
                           {"DataLen", QVariant(uint(bytes.size()))},
                           {"Result", QVariant(0)},
                           {"Data", QVariant::fromValue(NotificationInfo(bytes.data()))}};
    receiver_(dictionary);
    // Overwriting the buffer turns a kept pointer into visibly wrong data: a receiver that posted
    // the pointer instead of a copy would assemble 0xEE bytes and the picture checks would fail.
    std::fill(bytes.begin(), bytes.end(), 0xEE);  // gone after the call
    return true;
  }
  // Stops at the first event that finds no receiver. Deliver takes its bytes by value, so the
  // caller's events stay intact and can be sent again, as the test for foreign tickets does.
  bool DeliverAll(const std::vector<std::vector<uint8_t>>& events, uint32_t ticketOf = kTicket) {
    for (const auto& bytes : events) {
      if (!Deliver(ticketOf, 2, bytes)) return false;
    }
    return true;
  }
  // The receiver itself, as a service still holding it would call it.
  DataHandlerApple::Selector Receiver() {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    return receiver_;
  }

  std::vector<Request> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<std::string> Ends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
  }
  bool Registered() {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    return registered_;
  }

 private:
  // The records have a mutex apart from the delivery one, so reading or adding to them does not
  // have to wait for a receiver that is still running.
  std::mutex mutex_;
  std::vector<Request> commands_;    // guarded by mutex_
  std::vector<Request> requests_;    // guarded by mutex_
  std::vector<std::string> ends_;    // guarded by mutex_
  TwoObjectSelector openReturn_;     // guarded by mutex_
  std::mutex deliveryMutex_;
  DataHandlerApple::Selector receiver_;  // guarded by deliveryMutex_
  bool registered_ = false;              // guarded by deliveryMutex_
  std::vector<std::thread> threads_;     // the test's thread only
};

class JoinerPreviewerTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    link_ = std::make_shared<ScriptedLink>();
    options_.openWaitSeconds = kWaitSeconds;
    options_.tickMs = 3600 * 1000;  // the test ticks by hand
    // The previewer reads the time through this lambda, so adding to now_ lets a request's bound
    // run out without any real waiting.
    options_.nowMs = [this] { return now_; };
    view_ = std::make_unique<QLabel>();
    view_->resize(320, 200);
  }
  void TearDown() override {
    // The previewer goes first: its end calls the link to give back the ticket and leave the
    // exchanges, and it shows its pictures in the view, so both must still exist.
    previewer_.reset();
    view_.reset();
    link_.reset();
    SkinTestRig::TearDown();
  }

  void Make() {
    previewer_ = JoinerPreviewer::Create(kJoiner, link_, options_);
    ASSERT_NE(previewer_, nullptr);
  }
  // Delivers |events| from a thread of its own and waits for it here without
  // turning the loop: a hand-off that waited for the main thread would never end.
  void DeliverFromWorker(const std::vector<std::vector<uint8_t>>& events) {
    // The thread gets its own copy of the events. The previewer's share of the work on the main
    // thread is still queued when this returns, so a test has to call PumpQueued or PumpUntil
    // before it looks at the result.
    auto done = std::async(std::launch::async, [this, events] { return link_->DeliverAll(events); });
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(qvtest::kLongWaitMs)), std::future_status::ready);
    EXPECT_TRUE(done.get());
  }
  bool PumpUntil(const std::function<bool()>& done) { return RunLoopWaitUntil(false, done, kWaitSeconds); }
  void PumpQueued() { gui().RunQueued(); }
  size_t Requests() { return link_->Requests().size(); }
  // The coordinates are those of the pixmap, not of the label. A label shrunk to 120x60 that still
  // shows a 300x180 pixmap can be sampled at (150, 90).
  QColor ShownAt(int x, int y) { return view_->pixmap().toImage().pixelColor(x, y); }

  std::shared_ptr<ScriptedLink> link_;
  JoinerPreviewer::Options options_;
  int64_t now_ = 1000000;
  std::unique_ptr<QLabel> view_;
  std::unique_ptr<JoinerPreviewer> previewer_;
};

// |created| and |registered| are separate because a creation can fail on either side of the
// registration: a negative answer stops before it, a ticket of 0 right after it.
struct OpenCase {
  std::string name;
  ScriptedLink::Open open;
  QVariantMap answer;
  uint32_t ticket;
  bool created;
  bool registered;
  std::vector<std::string> ends;  // what the link was asked at the end of a failure
};

class JoinerPreviewerOpenTable : public JoinerPreviewerTest,
                                 public ::testing::WithParamInterface<OpenCase> {};

TEST_P(JoinerPreviewerOpenTable, CreationFollowsTheOpenReturn) {
  const OpenCase& row = GetParam();
  link_->open = row.open;
  link_->openAnswer = row.answer;
  link_->ticket = row.ticket;
  previewer_ = JoinerPreviewer::Create(kJoiner, link_, options_);
  EXPECT_EQ(previewer_ != nullptr, row.created);
  EXPECT_EQ(link_->Registered(), row.registered);
  const auto commands = link_->Commands();
  // Every row expects exactly one open command, so a failed open must not be tried again within
  // Create.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].name, QStringLiteral("QV_PBC_CMD_OpenMsgDataExchange"));
  EXPECT_EQ(commands[0].argument.value("ExchangeType"), QVariant(uint(0)));
  EXPECT_EQ(commands[0].argument.value("JoinerCount"), QVariant(uint(1)));
  EXPECT_EQ(commands[0].argument.value("JoinerID_0"), QVariant(QString(kJoiner)));
  if (row.created) {
    EXPECT_EQ(previewer_->MsgExchangeID(), kMsgExchange);
    EXPECT_EQ(previewer_->DataExchangeID(), kDataExchange);
    EXPECT_EQ(previewer_->DataTicket(), kTicket);
    EXPECT_FALSE(previewer_->IsRunning());
    // While the previewer lives, neither the ticket nor the exchanges may be given back.
    EXPECT_TRUE(link_->Ends().empty());
  } else {
    // Only the row without a ticket leaves anything, since it alone had a successful open to undo.
    // In the negative row the answer does carry ids 11 and 12, but the ids of a failed open must
    // not be left. A ticket of 0 must not be unregistered either.
    EXPECT_EQ(link_->Ends(), row.ends);
  }
}

// The code decides by its sign: 3 counts as success just as 0 does, -2 as failure. A missing
// ErrorCode is not read as 0: that row fails to open. A zero code without ids fails as well, as
// there is no exchange to use.
INSTANTIATE_TEST_SUITE_P(
    Returns, JoinerPreviewerOpenTable,
    ::testing::Values(
        OpenCase{"AnsweredAtOnce", ScriptedLink::Open::kAtOnce, OpenAnswer(0), kTicket, true, true, {}},
        OpenCase{"AnsweredLateWhileTheLoopTurns", ScriptedLink::Open::kLate, OpenAnswer(0), kTicket,
                 true, true, {}},
        OpenCase{"PositiveCodeIsSuccess", ScriptedLink::Open::kAtOnce, OpenAnswer(3), kTicket, true,
                 true, {}},
        OpenCase{"Negative", ScriptedLink::Open::kAtOnce, OpenAnswer(-2), kTicket, false, false, {}},
        OpenCase{"NoCode", ScriptedLink::Open::kAtOnce,
                 QVariantMap{{"MsgExchangeID", QVariant(qulonglong(kMsgExchange))}}, kTicket, false,
                 false, {}},
        OpenCase{"NoExchanges", ScriptedLink::Open::kAtOnce, OpenAnswer(0, false), kTicket, false,
                 false, {}},
        OpenCase{"NotSent", ScriptedLink::Open::kNotSent, OpenAnswer(0), kTicket, false, false, {}},
        OpenCase{"NoTicket", ScriptedLink::Open::kAtOnce, OpenAnswer(0), 0, false, true,
                 {"leave 11 12"}}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// Giving up at the bound does not cancel the command at the controller's side, so its answer may
// still open two exchanges that nobody owns. The return selector has to outlive the failed Create
// and leave them.
TEST_F(JoinerPreviewerTest, AnOpenNeverAnsweredEndsAtTheBoundAndALateReturnIsLeftAgain) {
  link_->open = ScriptedLink::Open::kNever;
  options_.openWaitSeconds = 0.3;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(JoinerPreviewer::Create(kJoiner, link_, options_), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_FALSE(link_->Registered());
  // The return comes after the give-up: the exchanges it opened are left.
  std::thread late([this] { link_->AnswerOpen(OpenAnswer(0)); });
  late.join();
  // The leave need not be recorded by the time the late thread has joined, so the loop is turned
  // until it is.
  EXPECT_TRUE(PumpUntil([this] { return !link_->Ends().empty(); }));
  EXPECT_EQ(link_->Ends(), std::vector<std::string>{"leave 11 12"});
}

// The Exit ends the open wait, slice after slice up to 20 s, at its next check.
TEST_F(JoinerPreviewerTest, TheExitEndsTheOpenWait) {
  link_->open = ScriptedLink::Open::kNever;
  options_.openWaitSeconds = 20.0;
  // The wait runs in slices of 0.1 s. The test expects it to end soon after the Exit, long before
  // the full 20 s are over.
  options_.openWaitSliceSeconds = 0.1;
  apptest::ExitDuringWait exit;
  // Armed before Create, because Create blocks this thread until the open wait is over.
  ASSERT_TRUE(exit.Arm());
  EXPECT_EQ(JoinerPreviewer::Create(kJoiner, link_, options_), nullptr);
  // Without this check a null result could have come from another failure that had nothing to do
  // with the Exit.
  ASSERT_TRUE(exit.Begun());
  EXPECT_LT(exit.MsSinceBegun(), apptest::kLoopAfterExitMs) << "the open wait went on after the Exit";
  EXPECT_FALSE(link_->Registered());
}

// The request in flight is freed in one of two ways: its picture is complete, or its bound has
// passed. The test goes through both, with ticks made by hand.
TEST_F(JoinerPreviewerTest, SchemeZeroKeepsOneRequestInFlight) {
  Make();
  ASSERT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemePeriodic));
  EXPECT_TRUE(previewer_->TimerActive());
  auto requests = link_->Requests();
  // The first request is sent by startPreview itself, without waiting for a tick.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].name, QStringLiteral("QV_DTS_CMD_GetPreview2"));
  EXPECT_EQ(requests[0].exchangeId, kMsgExchange);
  // The whole map is compared, so a missing or an additional key fails. The size is that of the
  // view. RxTicket and ExchangeID tie the answer to this previewer's receiver and data exchange,
  // while the request itself travels over the message exchange.
  const QVariantMap expected{{"Width", QVariant(uint(320))},   {"Height", QVariant(uint(200))},
                             {"Quality", QVariant(uint(5))},   {"RxTicket", QVariant(uint(kTicket))},
                             {"ExchangeID", QVariant(uint(kDataExchange))}};
  EXPECT_EQ(requests[0].argument, expected);

  // A tick in mid-picture sends nothing, so the picture is not cut.
  const auto events = Stream(Jpeg(QSize(320, 200), Qt::red, Qt::blue));
  // With only the length header delivered and the queue run, the assembler knows the size and
  // waits for the body: the picture is half received when the tick comes.
  DeliverFromWorker({events.front()});
  PumpQueued();
  ASSERT_EQ(previewer_->Assembler().state(), PreviewAssembler::kBody);
  previewer_->onTick();
  EXPECT_EQ(Requests(), 1u);
  DeliverFromWorker({events.begin() + 1, events.end()});
  ASSERT_TRUE(PumpUntil([this] { return previewer_->PicturesShown() == 1; }));
  EXPECT_TRUE(Near(ShownAt(40, 100), Qt::red));
  EXPECT_TRUE(Near(ShownAt(280, 100), Qt::blue));
  EXPECT_FALSE(previewer_->RequestInFlight());

  // The picture came: the next tick asks again, the one after waits for it.
  previewer_->onTick();
  EXPECT_EQ(Requests(), 2u);
  previewer_->onTick();
  EXPECT_EQ(Requests(), 2u);
  // Without the picture, the request holds the next one for its bound only.
  now_ += options_.requestBoundMs - 1;
  previewer_->onTick();
  EXPECT_EQ(Requests(), 2u);
  now_ += 1;
  previewer_->onTick();
  EXPECT_EQ(Requests(), 3u);
}

TEST_F(JoinerPreviewerTest, ADroppedPictureFreesTheNextRequestAndTheNextPictureShows) {
  Make();
  ASSERT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemePeriodic));
  // Byte 2 of the big-endian length has the weight 2^40, a size the previewer must refuse instead
  // of reserving memory for it.
  std::vector<uint8_t> huge(8, 0);
  huge[2] = 1;  // 2^40 bytes
  DeliverFromWorker({huge});
  ASSERT_TRUE(PumpUntil([this] { return !previewer_->RequestInFlight(); }));
  EXPECT_EQ(previewer_->Assembler().state(), PreviewAssembler::kDiscarding);
  // The clock was not moved, so the second request can only go out because the drop freed the
  // first one, not because its bound ran out.
  previewer_->onTick();
  EXPECT_EQ(Requests(), 2u);
  // The new picture must be read from its own header on: the discarding that began with the
  // refused length must not swallow it.
  DeliverFromWorker(Stream(Jpeg(QSize(320, 200), Qt::green, Qt::green)));
  ASSERT_TRUE(PumpUntil([this] { return previewer_->PicturesShown() == 1; }));
  EXPECT_TRUE(Near(ShownAt(160, 100), Qt::green));
}

// The bound covers bytes posted to the main thread and not yet handled there. All events arrive
// before the main thread runs anything, so a whole red picture and the start of a second one pile
// up in the queue.
TEST_F(JoinerPreviewerTest, EventsOverTheQueueBoundAreDroppedWithTheirPicture) {
  options_.maxQueuedBytes = 50000;
  Make();
  ASSERT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemeOnRefresh));
  const auto red = Stream(Jpeg(QSize(320, 200), Qt::red, Qt::red));
  // The bytes 0x01, 0x11, 0x70 make 65536 + 4464 = 70000, which matches the three pieces below:
  // 32768 + 32768 + 4464.
  std::vector<uint8_t> header(8, 0);
  header[5] = 0x01;
  header[6] = 0x11;
  header[7] = 0x70;  // 70000
  // Nothing runs on the main thread meanwhile: the second piece is over the bound.
  std::vector<std::vector<uint8_t>> events = red;
  events.push_back(header);
  events.push_back(std::vector<uint8_t>(32768, 1));
  // With this piece the two large ones alone would hold 65536 bytes, over the bound of 50000. The
  // last piece of 4464 bytes must not be joined to the first, or the picture would have a hole in
  // the middle.
  events.push_back(std::vector<uint8_t>(32768, 2));
  events.push_back(std::vector<uint8_t>(4464, 3));
  DeliverFromWorker(events);
  PumpQueued();
  // The complete picture queued ahead of the overflow must still be shown; only the one that lost
  // a piece is given up, and its request is freed.
  EXPECT_EQ(previewer_->PicturesShown(), 1);
  EXPECT_TRUE(Near(ShownAt(160, 100), Qt::red));
  EXPECT_EQ(previewer_->Assembler().state(), PreviewAssembler::kDiscarding);
  EXPECT_FALSE(previewer_->RequestInFlight());
  // The next request's picture comes whole.
  ASSERT_TRUE(previewer_->refresh());
  DeliverFromWorker(Stream(Jpeg(QSize(320, 200), Qt::blue, Qt::blue)));
  ASSERT_TRUE(PumpUntil([this] { return previewer_->PicturesShown() == 2; }));
  EXPECT_TRUE(Near(ShownAt(160, 100), Qt::blue));
}

TEST_F(JoinerPreviewerTest, OnlyTheOwnTicketsEventsAreAssembled) {
  Make();
  ASSERT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemeOnRefresh));
  const auto events = Stream(Jpeg(QSize(320, 200), Qt::red, Qt::red));
  // Sent under ticket 6 through the receiver registered for ticket 5, so the previewer itself has
  // to compare the ticket in the dictionary. DeliverFromWorker cannot be used here because it
  // sends under the own ticket.
  auto done = std::async(std::launch::async, [this, events] { return link_->DeliverAll(events, kTicket + 1); });
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(qvtest::kLongWaitMs)), std::future_status::ready);
  PumpQueued();
  EXPECT_EQ(previewer_->PicturesShown(), 0);
  // Still waiting for a length: not even the foreign header was taken in. Otherwise the same
  // events sent next under the own ticket would be read as the body of a picture.
  EXPECT_EQ(previewer_->Assembler().state(), PreviewAssembler::kWaiting);
  DeliverFromWorker(events);
  EXPECT_TRUE(PumpUntil([this] { return previewer_->PicturesShown() == 1; }));
}

TEST_F(JoinerPreviewerTest, BytesThatAreNoPictureShowThePlaceholder) {
  WriteImage(kPlaceholder, [] {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
  }());
  Make();
  ASSERT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemeOnRefresh));
  // The length is right and all 5000 bytes arrive, so the assembly succeeds and only the decoding
  // fails. The request must be freed in this case too, or the next one would be held until the
  // bound.
  DeliverFromWorker(Stream(std::vector<uint8_t>(5000, 0x42)));
  ASSERT_TRUE(PumpUntil([this] { return !previewer_->RequestInFlight(); }));
  EXPECT_EQ(previewer_->PicturesShown(), 0);
  // The 40x30 placeholder is scaled to the size recorded for the preview, and it does not count as
  // a shown picture.
  EXPECT_EQ(view_->pixmap().size(), QSize(320, 200));
  EXPECT_TRUE(Near(ShownAt(10, 10), Qt::darkCyan));
}

TEST_F(JoinerPreviewerTest, SchemeOneRequestsOnRefreshOnly) {
  Make();
  EXPECT_FALSE(previewer_->refresh());  // not running
  ASSERT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemeOnRefresh));
  EXPECT_FALSE(previewer_->TimerActive());
  EXPECT_EQ(Requests(), 1u);
  previewer_->onTick();
  // Ten bounds later a tick still sends nothing: in this scheme the age of a request never
  // triggers another.
  now_ += 10 * options_.requestBoundMs;
  previewer_->onTick();
  EXPECT_EQ(Requests(), 1u);
  // Each refresh reads the view's size anew, so the second request asks for a width of 200 and
  // imageWidth follows.
  view_->resize(200, 100);
  EXPECT_TRUE(previewer_->refresh());
  ASSERT_EQ(Requests(), 2u);
  EXPECT_EQ(link_->Requests()[1].argument.value("Width"), QVariant(uint(200)));
  EXPECT_EQ(previewer_->imageWidth(), 200);
  link_->acceptRequests = false;
  EXPECT_FALSE(previewer_->refresh());
  previewer_->stopPreview();
  link_->acceptRequests = true;
  EXPECT_FALSE(previewer_->refresh());
  // Scheme 0 has no refresh.
  ASSERT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemePeriodic));
  EXPECT_FALSE(previewer_->refresh());
  // The three are the first start, the one refresh that was accepted and the start in scheme 0.
  // The refreshes that returned false added nothing.
  EXPECT_EQ(Requests(), 3u);
}

TEST_F(JoinerPreviewerTest, StartingAgainOnTheSameViewSendsNothingAnotherViewStartsAnew) {
  Make();
  ASSERT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemePeriodic));
  // Returns true although nothing is sent: the preview asked for is already running.
  EXPECT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemePeriodic));
  EXPECT_EQ(Requests(), 1u);
  QLabel other;
  other.resize(100, 80);
  // The first view's request has had no picture yet, but it must not hold back the first request
  // for the new view.
  ASSERT_TRUE(previewer_->startPreview(&other, JoinerPreviewer::kSchemePeriodic));
  EXPECT_EQ(Requests(), 2u);
  EXPECT_TRUE(previewer_->TimerActive());
  EXPECT_EQ(previewer_->imageWidth(), 100);
  EXPECT_EQ(previewer_->imageHeight(), 80);
  // |other| is destroyed at the end of this test body, before TearDown drops the previewer, so the
  // preview has to be off that label by then.
  previewer_->stopPreview();
  EXPECT_FALSE(previewer_->TimerActive());
}

// The false result reports the failed request, not a failed start: the previewer is running. The
// request that was not sent does not count as in flight, so the next tick sends one without the
// clock moving.
TEST_F(JoinerPreviewerTest, ARequestThatCannotBeSentStillRunsTheTimer) {
  Make();
  link_->acceptRequests = false;
  EXPECT_FALSE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemePeriodic));
  EXPECT_TRUE(previewer_->IsRunning());
  EXPECT_TRUE(previewer_->TimerActive());
  link_->acceptRequests = true;
  previewer_->onTick();
  EXPECT_EQ(Requests(), 1u);
}

TEST_F(JoinerPreviewerTest, StopShowsThePlaceholderAtTheRecordedSizeAndALaterPictureIsNotShown) {
  QImage placeholder(40, 30, QImage::Format_RGB32);
  placeholder.fill(Qt::darkGreen);
  WriteImage(kPlaceholder, placeholder);
  Make();
  view_->resize(300, 180);
  ASSERT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemeOnRefresh));
  DeliverFromWorker(Stream(Jpeg(QSize(300, 180), Qt::red, Qt::red)));
  ASSERT_TRUE(PumpUntil([this] { return previewer_->PicturesShown() == 1; }));
  const auto half = Stream(Jpeg(QSize(300, 180), Qt::blue, Qt::blue));
  // Only the header goes out now, so the stop falls in the middle of the blue picture.
  DeliverFromWorker({half.front()});
  PumpQueued();
  ASSERT_EQ(previewer_->Assembler().state(), PreviewAssembler::kBody);
  view_->resize(120, 60);  // not recorded: no start or refresh since
  previewer_->stopPreview();
  EXPECT_FALSE(previewer_->IsRunning());
  ASSERT_TRUE(PumpUntil([this] { return Near(ShownAt(5, 5), Qt::darkGreen); }));
  // The size is the 300x180 recorded at the start, not the label's present 120x60.
  EXPECT_EQ(view_->pixmap().size(), QSize(300, 180));
  // The rest of the picture arrives after the stop.
  DeliverFromWorker({half.begin() + 1, half.end()});
  PumpQueued();
  // The late body must neither complete the blue picture nor replace the placeholder; the count
  // stays at the one red picture.
  EXPECT_EQ(previewer_->PicturesShown(), 1);
  EXPECT_TRUE(Near(ShownAt(150, 90), Qt::darkGreen));
}

TEST_F(JoinerPreviewerTest, TheEndGivesTheTicketBackLeavesBothExchangesAndLaterEventsReachNothing) {
  Make();
  ASSERT_TRUE(previewer_->startPreview(view_.get(), JoinerPreviewer::kSchemePeriodic));
  // A copy of the receiver outlives the one the link drops on unregistering, so the test can call
  // it after the previewer is gone.
  const DataHandlerApple::Selector kept = link_->Receiver();
  ASSERT_TRUE(kept);
  // Events posted and not yet run when the previewer goes.
  DeliverFromWorker(Stream(Jpeg(QSize(320, 200), Qt::red, Qt::red)));
  // Taken while the red picture is still only queued, so it records the view as it was before any
  // event was handled.
  const QPixmap before = view_->pixmap();
  previewer_.reset();
  // The order counts: the ticket goes back first, which also waits for a delivery in progress, and
  // only then are the exchanges that feed it left.
  EXPECT_EQ(link_->Ends(), (std::vector<std::string>{"unregister 5", "leave 11 12"}));
  EXPECT_FALSE(link_->Deliver(kTicket, 2, std::vector<uint8_t>(8, 0)));
  // A service that still held the receiver: what it posts finds no previewer.
  std::vector<uint8_t> header(8, 0);
  QVariantMap late{{"Ticket", QVariant(uint(kTicket))},
                   {"Event", QVariant(uint(2))},
                   {"DataLen", QVariant(uint(header.size()))},
                   {"Data", QVariant::fromValue(NotificationInfo(header.data()))}};
  std::thread([&kept, &late] { kept(late); }).join();
  PumpQueued();
  // The key changes when a label gets another pixmap or the pixmap is altered. Equal keys show
  // that neither the red picture queued before the end nor the late event was drawn.
  EXPECT_EQ(view_->pixmap().cacheKey(), before.cacheKey());
}

// Over the real translator, the fake controller and a real data service.
class JoinerPreviewerOverTranslatorTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    apptest::FakePlaybackController::ResetDefaultScript();
    apptest::FakeControllerScript script;
    Map open;
    open["ErrorCode"] = QVObj(int32_t(0));
    open["MsgExchangeID"] = QVObj(uint32_t(kMsgExchange));
    open["DataExchangeID"] = QVObj(uint32_t(kDataExchange));
    script.answersByName["QV_PBC_CMD_OpenMsgDataExchange"] = open;
    script.answer["ErrorCode"] = QVObj(int32_t(0));
    script.dataService = &service_;
    // The script has to be in place before the fake controller is connected below. It points to
    // service_, so what the test delivers there takes the same path as data from the controller's
    // side.
    apptest::FakePlaybackController::SetDefaultScript(script);
    player_ = std::make_unique<QVPlayerAppleTranslator>(apptest::TestPlayerOptions());
    pbc_ = std::shared_ptr<QVPBCAppleTranslator>(apptest::ConnectFakeController(player_.get(), &controller_));
    ASSERT_NE(pbc_, nullptr);
  }
  void TearDown() override {
    // Torn down from the user to the used: the previewer's end still calls the translator, so that
    // goes after it and the player last.
    previewer_.reset();
    pbc_.reset();
    player_.reset();
    apptest::FakePlaybackController::ResetDefaultScript();
    SkinTestRig::TearDown();
  }

  // Declared first and therefore destroyed last of these members, as the script and the objects
  // connected through it refer to it by address.
  DataServiceImp service_;
  std::unique_ptr<QVPlayerAppleTranslator> player_;
  std::shared_ptr<QVPBCAppleTranslator> pbc_;
  // Not owned here; ConnectFakeController fills it in.
  apptest::FakePlaybackController* controller_ = nullptr;
  std::unique_ptr<JoinerPreviewer> previewer_;
};

TEST_F(JoinerPreviewerOverTranslatorTest, DataEventsFromAWorkerWhileMainWaitsWithoutPumpingArriveAfterInOrder) {
  JoinerPreviewer::Options options;
  options.openWaitSeconds = kWaitSeconds;
  options.tickMs = 3600 * 1000;
  previewer_ = JoinerPreviewer::Create(kJoiner, pbc_, options);
  ASSERT_NE(previewer_, nullptr);
  const uint32_t ticket = previewer_->DataTicket();
  ASSERT_NE(ticket, 0u);
  QLabel view;
  view.resize(160, 120);
  ASSERT_TRUE(previewer_->startPreview(&view, JoinerPreviewer::kSchemePeriodic));
  // The two answers are those to the open command and to the preview request, so both calls have
  // been issued when the list is read below.
  ASSERT_TRUE(controller_->WaitAnswered(2, qvtest::kLongWaitMs));
  bool asked = false;
  for (const auto& call : controller_->IssuedCalls()) {
    if (call.name != "QV_DTS_CMD_GetPreview2") continue;
    asked = true;
    EXPECT_EQ(call.exchangeId, static_cast<int>(kMsgExchange));
    EXPECT_EQ(call.args.at("RxTicket").ToUInt32(), ticket);
    EXPECT_EQ(call.args.at("ExchangeID").ToUInt32(), kDataExchange);
  }
  EXPECT_TRUE(asked);

  // Two pictures back to back from the data service's side; the main thread waits
  // for that thread without turning its loop.
  std::vector<std::vector<uint8_t>> events = Stream(Jpeg(QSize(160, 120), Qt::red, Qt::blue));
  for (auto& event : Stream(Jpeg(QSize(160, 120), Qt::yellow, Qt::magenta))) events.push_back(event);
  // The lambda is mutable because the service takes a pointer to writable bytes, and the captured
  // copy of the events would otherwise be const.
  auto done = std::async(std::launch::async, [this, ticket, events]() mutable {
    for (auto& event : events) {
      service_.DeliverToTicket(ticket, event.data(), static_cast<unsigned>(event.size()), 1);
    }
  });
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(qvtest::kLongWaitMs)), std::future_status::ready);
  EXPECT_EQ(previewer_->PicturesShown(), 0);  // nothing ran on the main thread meanwhile
  ASSERT_TRUE(RunLoopWaitUntil(false, [this] { return previewer_->PicturesShown() == 2; }, kWaitSeconds));
  const QImage shown = view.pixmap().toImage();
  // The colours are those of the second picture, yellow on the left and magenta on the right.
  // Together with the count of 2 this shows that the pieces kept their order across the border
  // between the pictures.
  EXPECT_TRUE(Near(shown.pixelColor(20, 60), Qt::yellow));
  EXPECT_TRUE(Near(shown.pixelColor(140, 60), Qt::magenta));

  // The end gives the ticket back: the service no longer reaches the previewer.
  DataServiceApple* wrapper = nullptr;
  ASSERT_TRUE(pbc_->GetServiceProvider(kPlayerServiceDataServiceName, &wrapper));
  // The one handler is the previewer's. That the count falls to 0 after the reset shows that the
  // registration was really removed from the service wrapper.
  EXPECT_EQ(wrapper->HandlerCount(), 1u);
  previewer_.reset();
  EXPECT_EQ(wrapper->HandlerCount(), 0u);
  std::vector<uint8_t> header(8, 0);
  service_.DeliverToTicket(ticket, header.data(), static_cast<unsigned>(header.size()), 1);
  // Runs whatever the delivery to the old ticket may have posted, so that a task reaching for the
  // destroyed previewer would show up within this test.
  gui().RunQueued();
}

// LeaveExchanges has to return false both while a controller of another kind is alive and after
// the controller is gone, without reaching for the deleted object.
TEST_F(JoinerPreviewerOverTranslatorTest, LeavingExchangesNeedsALiveConferenceController) {
  // The fake is no conference controller: nothing to ask.
  EXPECT_FALSE(pbc_->LeaveExchanges(kMsgExchange, kDataExchange));
  // Only the address is kept, to ask whether that object was deleted. It must not be dereferenced
  // once Stop has been called.
  void* gone = controller_;
  controller_->Stop();
  ASSERT_TRUE(apptest::FakePlaybackController::WaitForDeleted(gone, qvtest::kLongWaitMs));
  EXPECT_FALSE(pbc_->LeaveExchanges(kMsgExchange, kDataExchange));
}

}  // namespace joiner_previewer_test
