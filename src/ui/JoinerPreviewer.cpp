/*
 * Fetches preview pictures of a joiner and shows them in a label. Create opens a message and a
 * data exchange, waits for the answer and registers a data receiver; only when all of that
 * succeeds is there an object. Requests go out over the message exchange, and the bytes come back
 * as data events, which the receiver copies and posts to the GUI thread. There the assembler joins
 * them, and the finished picture is decoded and displayed. The inbox is shared between the threads
 * and bounds the bytes waiting in between.
 */
#include "ui/JoinerPreviewer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QLabel>
#include <QMetaType>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "app/GUIService.h"
#include "app/GuiThread.h"
#include "app/NotificationInfo.h"
#include "app/QVObjConversion.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"

namespace {

constexpr char kOpenMsgDataExchange[] = "QV_PBC_CMD_OpenMsgDataExchange";
constexpr char kGetPreview2[] = "QV_DTS_CMD_GetPreview2";
constexpr char kPreviewPlaceholder[] = "UI/Default/AdminPanel/ICON_T_3.png";
constexpr uint32_t kPreviewQuality = 5;
constexpr uint32_t kEventDataArrived = 2;
constexpr uint32_t kEventError = 8;

// The open command's return, written on the controller's thread. Whoever comes
// second of the return and a give-up on the main thread decides: a return after the
// give-up leaves the exchanges it opened.
struct OpenCall {
  std::mutex mutex;
  bool returned = false;   // guarded by mutex
  bool abandoned = false;  // guarded by mutex
  // The result and the ids are also written under the mutex. The ids stay 0 when the call failed
  // or the answer named no message exchange.
  int32_t workingResult = 0;
  uint32_t workingMsgExchangeId = 0;
  uint32_t workingDataExchangeId = 0;
  std::atomic<bool> m_bWorkingCallReturn{false};  // set after the working values
};

// A peer's unsigned 32-bit number: the integer kinds only, within range.
bool ReadUint32(const QVariant& value, uint32_t* out) {
  switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong: {
      const qlonglong number = value.toLongLong();
      // A negative number would wrap in the cast, -1 becoming 4294967295, so it is refused like a
      // number above that maximum.
      if (number < 0 || number > std::numeric_limits<uint32_t>::max()) return false;
      *out = static_cast<uint32_t>(number);
      return true;
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
      const qulonglong number = value.toULongLong();
      if (number > std::numeric_limits<uint32_t>::max()) return false;
      *out = static_cast<uint32_t>(number);
      return true;
    }
    default:
      // Strings, doubles and booleans end here even though QVariant could convert them; |out|
      // keeps the caller's value.
      return false;
  }
}

int32_t ErrorCodeOf(const QVariant& answer) {
  int32_t code = -1;  // no code: not an answer we can take
  if (!FacadeIntValue(answer.toMap().value(QStringLiteral("ErrorCode")), &code)) return -1;
  return code;
}

// The steady clock does not follow changes of the system time, so the differences taken from it
// cannot jump.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<JoinerPreviewer> JoinerPreviewer::Create(const QString& joinerId,
                                                         std::weak_ptr<QVPBCAppleTranslator> pbc,
                                                         const Options& options) {
  return Create(joinerId, MakeTranslatorPreviewLink(std::move(pbc)), options);
}

std::unique_ptr<JoinerPreviewer> JoinerPreviewer::Create(const QString& joinerId,
                                                         std::shared_ptr<JoinerPreviewLink> link,
                                                         const Options& options) {
  if (link == nullptr) return nullptr;
  QVariantMap argument;
  argument.insert(QStringLiteral("ExchangeType"), QVariant(uint(0)));
  argument.insert(QStringLiteral("JoinerCount"), QVariant(uint(1)));
  argument.insert(QStringLiteral("JoinerID_0"), QVariant(joinerId));

  auto call = std::make_shared<OpenCall>();
  // The callback can outlive Create, so it shares the call record but holds the link only weakly.
  std::weak_ptr<JoinerPreviewLink> weakLink = link;
  auto onOpenExchageReturn = [call, weakLink](const QVariant& answer, QVariant&) {
    const QVariantMap map = answer.toMap();
    const int32_t result = ErrorCodeOf(answer);
    uint32_t msgId = 0;
    uint32_t dataId = 0;
    // An id that is missing or out of range leaves its variable at 0, which counts as no exchange
    // further on.
    const bool withMsg = ReadUint32(map.value(QStringLiteral("MsgExchangeID")), &msgId);
    const bool withData = ReadUint32(map.value(QStringLiteral("DataExchangeID")), &dataId);
    bool abandoned = false;
    {
      // One lock covers setting |returned| and reading |abandoned|; the waiter does the reverse
      // under the same mutex. So exactly one side sees the other's flag: if the return came first,
      // Create uses the ids, and if the give-up came first, this callback leaves the exchanges.
      std::lock_guard<std::mutex> lock(call->mutex);
      call->workingResult = result;
      if (result >= 0 && withMsg) {
        call->workingMsgExchangeId = msgId;
        if (withData) call->workingDataExchangeId = dataId;
      }
      call->returned = true;
      abandoned = call->abandoned;
    }
    call->m_bWorkingCallReturn.store(true, std::memory_order_release);
    if (abandoned && result >= 0 && (msgId != 0 || dataId != 0)) {
      // The previewer gave up waiting: what was opened is left again.
      GuiThread::Post([weakLink, msgId, dataId] {
        if (auto alive = weakLink.lock()) alive->LeaveExchanges(msgId, dataId);
      });
    }
  };

  // Stays at -10 when the command was not sent or not answered. Being negative, it takes the
  // failure path below, and |logged| keeps that path from logging a second time.
  int32_t result = -10;
  bool logged = false;
  if (!link->Command(QLatin1String(kOpenMsgDataExchange), argument, onOpenExchageReturn)) {
    LOG(LS_ERROR) << "JoinerPreviewer: " << kOpenMsgDataExchange << " was not sent";
    logged = true;
  } else {
    const int64_t sent = SteadyMs();
    const int64_t boundMs = static_cast<int64_t>(options.openWaitSeconds * 1000.0);
    auto returned = [&call] { return call->m_bWorkingCallReturn.load(std::memory_order_acquire); };
    RunLoopWaitSeries waits;
    // The time is tested only between waits. With openWaitSeconds at 5 the bound is 5000 ms, and a
    // wait begun at 4990 ms still runs to its end, so the total can pass the bound by the length
    // of the last wait.
    while (!returned() && !waits.Cut() && SteadyMs() - sent <= boundMs) {
      waits.Wait(false, returned, options.openWaitSliceSeconds);
    }
    std::lock_guard<std::mutex> lock(call->mutex);
    // Decided under the mutex rather than by the loop's last test, so a return that slipped in
    // after that test is still used.
    if (call->returned) {
      result = call->workingResult;
    } else {
      call->abandoned = true;
      if (waits.Cut()) {
        LOG(LS_INFO) << "JoinerPreviewer: the Exit ended the wait for " << kOpenMsgDataExchange;
      } else {
        LOG(LS_ERROR) << "JoinerPreviewer: no return of " << kOpenMsgDataExchange << " within "
                      << options.openWaitSeconds << " s";
      }
      logged = true;
    }
  }
  uint32_t msgId = 0;
  uint32_t dataId = 0;
  {
    // After a give-up a late return may still fill in these ids. |result| is negative then, so
    // Create ends before using them, and the callback alone leaves the exchanges.
    std::lock_guard<std::mutex> lock(call->mutex);
    msgId = call->workingMsgExchangeId;
    dataId = call->workingDataExchangeId;
  }
  if (result < 0) {
    if (!logged) LOG(LS_ERROR) << "JoinerPreviewer: opening the exchanges failed: " << result;
    return nullptr;
  }
  if (msgId == 0 || dataId == 0) {
    // Requests could go nowhere, and pictures could not come back.
    LOG(LS_ERROR) << "JoinerPreviewer: the open return names no message or data exchange";
    if (msgId != 0 || dataId != 0) link->LeaveExchanges(msgId, dataId);
    return nullptr;
  }

  auto inbox = std::make_shared<Inbox>();
  inbox->limit = options.maxQueuedBytes;
  // Bound to the previewer once it is made.
  LivenessToken<JoinerPreviewer> alive(nullptr);
  // The ticket is a constructor argument, so the receiver has to be registered before the
  // previewer exists. It therefore gets a watch handle on the still unbound token instead of a
  // pointer.
  const uint32_t ticket = link->RegisterDataReceiver(Receiver(inbox, alive.Watch()));
  if (ticket == 0) {
    LOG(LS_ERROR) << "JoinerPreviewer: no receive ticket of the data service";
    link->LeaveExchanges(msgId, dataId);
    return nullptr;
  }
  return std::unique_ptr<JoinerPreviewer>(new JoinerPreviewer(
      joinerId, std::move(link), options, msgId, dataId, ticket, std::move(inbox), std::move(alive)));
}

JoinerPreviewer::JoinerPreviewer(const QString& joinerId, std::shared_ptr<JoinerPreviewLink> link,
                                 const Options& options, uint32_t msgExchangeId,
                                 uint32_t dataExchangeId, uint32_t ticket,
                                 std::shared_ptr<Inbox> inbox, LivenessToken<JoinerPreviewer> alive)
    : m_JoinerID(joinerId),
      m_pPBC(std::move(link)),
      m_Options(options),
      m_MsgExchangeID(msgExchangeId),
      m_DataExchangeID(dataExchangeId),
      m_DataTicket(ticket),
      m_Assembler(ticket),
      m_Inbox(std::move(inbox)),
      m_Alive(std::move(alive)) {
  m_Alive.Bind(this);
}

JoinerPreviewer::~JoinerPreviewer() {
  StopTimer();
  // Events already posted find no previewer; the ticket's close waits for an event
  // being delivered, which only posts.
  m_Alive.Revoke();
  m_pPBC->UnregisterDataReceiver(m_DataTicket);
  m_pPBC->LeaveExchanges(m_MsgExchangeID, m_DataExchangeID);
}

// Builds the callback that runs on the data service's threads. It works on the inbox and its own
// event only; the previewer is looked up through |alive| inside the posted call, on the GUI
// thread.
DataHandlerApple::Selector JoinerPreviewer::Receiver(std::shared_ptr<Inbox> inbox,
                                                     LivenessToken<JoinerPreviewer>::Handle alive) {
  return [inbox = std::move(inbox), alive = std::move(alive)](const QVariantMap& dictionary) {
    uint32_t kind = 0;
    // An unreadable Event leaves |kind| at 0, which matches neither constant, so the event is
    // skipped.
    ReadUint32(dictionary.value(QStringLiteral("Event")), &kind);
    if (kind == kEventError) {
      LOG(LS_ERROR) << "Receive Data failed!!!";
      return;
    }
    if (kind != kEventDataArrived) return;
    auto event = std::make_shared<Event>();
    event->event = kind;
    uint32_t length = 0;
    if (!ReadUint32(dictionary.value(QStringLiteral("Ticket")), &event->ticket) ||
        !ReadUint32(dictionary.value(QStringLiteral("DataLen")), &length)) {
      return;
    }
    const auto* bytes = static_cast<const uint8_t*>(
        dictionary.value(QStringLiteral("Data")).value<NotificationInfo>().Data());
    if (bytes == nullptr && length != 0) {
      LOG(LS_WARNING) << "JoinerPreviewer: a data event of " << length << " bytes without its bytes";
      // The gap is only flagged here. The next event that gets queued carries it as lostBefore,
      // and OnDataAvailable then drops the unfinished picture.
      inbox->lost.store(true);
      return;
    }
    const int64_t size = length;
    // Reserves first and tests afterwards, so two threads cannot both pass on the same old total.
    // fetch_add returns the sum before the addition: with a limit of 1000 and 900 queued, an event
    // of 200 bytes makes 1100, is refused, and its 200 are taken back.
    if (inbox->queuedBytes.fetch_add(size) + size > inbox->limit) {
      inbox->queuedBytes.fetch_sub(size);
      // exchange returns the former value, so a run of dropped events logs one warning until a
      // queued event clears the flag.
      if (!inbox->lost.exchange(true)) {
        LOG(LS_WARNING) << "JoinerPreviewer: over " << inbox->limit
                        << " bytes wait for the main thread; data dropped";
      }
      return;
    }
    // The bytes are valid only during this call: copied.
    if (length != 0) event->bytes.assign(bytes, bytes + length);
    // Reading and clearing in one step hands the loss to exactly one event.
    event->lostBefore = inbox->lost.exchange(false);
    // The call holds the inbox itself, so the byte count is given back even when the previewer is
    // gone.
    const bool posted = GuiThread::Post([inbox, alive, event] {
      inbox->queuedBytes.fetch_sub(static_cast<int64_t>(event->bytes.size()));
      if (JoinerPreviewer* self = alive.Get()) self->OnDataAvailable(*event);
    });
    // A refused post never runs the call above, so the reservation is returned here. The flag is
    // raised again because this event, which may have carried an earlier loss, is now lost too.
    if (!posted) {
      inbox->queuedBytes.fetch_sub(size);
      inbox->lost.store(true);
    }
  };
}

// The time of sending and the age test in onTick both come through here, so they use the same
// clock when the options supply one.
int64_t JoinerPreviewer::Now() const { return m_Options.nowMs ? m_Options.nowMs() : SteadyMs(); }

bool JoinerPreviewer::TimerActive() const { return m_Timer != nullptr && m_Timer->isActive(); }

// Asks the peer for one picture in the label's present size, or 0 x 0 without a label. |record|
// also keeps that size for scaling the placeholder; the timer's requests leave the recorded size
// alone.
bool JoinerPreviewer::SendRequest(bool record) {
  int width = 0;
  int height = 0;
  if (QLabel* view = m_pImageView.data()) {
    width = view->width();
    height = view->height();
  }
  if (record) {
    imagewidth = width;
    imageheight = height;
  }
  QVariantMap argument;
  argument.insert(QStringLiteral("Width"), QVariant(uint(std::max(width, 0))));
  argument.insert(QStringLiteral("Height"), QVariant(uint(std::max(height, 0))));
  argument.insert(QStringLiteral("Quality"), QVariant(uint(kPreviewQuality)));
  argument.insert(QStringLiteral("RxTicket"), QVariant(uint(m_DataTicket)));
  argument.insert(QStringLiteral("ExchangeID"), QVariant(uint(m_DataExchangeID)));
  // The handler may run after the previewer is gone, so it captures the shared result record and
  // not |this|.
  std::shared_ptr<Returns> returns = m_Returns;
  auto onGetPreviewReturn = [returns](const QVariant& answer, QVariant&) {
    const int32_t code = ErrorCodeOf(answer);
    returns->workingResult.store(code);
    if (code < 0) {
      LOG(LS_ERROR) << "GetPreview return failed!!!";
    } else {
      LOG(LS_INFO) << "GetPreview return success!!!";
    }
  };
  if (!m_pPBC->IssueCommand2Peer(QLatin1String(kGetPreview2), argument, m_MsgExchangeID,
                                 onGetPreviewReturn)) {
    return false;
  }
  // Reached only when the command was taken: a refused request leaves the assembler and the state
  // of the earlier request as they were.
  m_Assembler.Restart();
  m_bRequestInFlight = true;
  m_RequestSentMs = Now();
  return true;
}

// Starting again on the same label changes nothing, not even the scheme, and returns true. Another
// label stops the running preview first. The return value tells whether the first request went
// out.
bool JoinerPreviewer::startPreview(QLabel* view, int32_t scheme) {
  if (m_bRuning) {
    if (m_pImageView.data() == view) return true;
    stopPreview();
  }
  m_pImageView = view;
  m_RefreshScheme = scheme;
  const bool sent = SendRequest(true);
  if (scheme == kSchemePeriodic) {
    m_Timer = std::make_unique<QTimer>();
    m_Timer->setInterval(m_Options.tickMs);
    QObject::connect(m_Timer.get(), &QTimer::timeout, m_Timer.get(), [this] { onTick(); });
    m_Timer->start();
  }
  // The preview counts as running even when the first request was refused, so a periodic one asks
  // again on a later tick and the other can be refreshed.
  m_bRuning = true;
  return sent;
}

void JoinerPreviewer::StopTimer() {
  if (m_Timer == nullptr) return;
  m_Timer->stop();
  m_Timer.reset();
}

void JoinerPreviewer::stopPreview() {
  if (!m_bRuning) return;
  StopTimer();
  // Data events already posted still arrive, but while the preview is stopped they end at this
  // flag in OnDataAvailable and cannot draw over the placeholder.
  m_bRuning = false;
  m_bRequestInFlight = false;
  const LivenessToken<JoinerPreviewer>::Handle alive = m_Alive.Watch();
  // Copied because startPreview may set m_pImageView to another label before the posted call runs;
  // the placeholder belongs on the old one.
  QPointer<QLabel> view = m_pImageView;
  const bool posted = GuiThread::Post([alive, view] {
    if (JoinerPreviewer* self = alive.Get()) self->DisplayImage(view, nullptr);
  });
  if (!posted) DisplayImage(view, nullptr);
}

// Serves the on-refresh scheme only; a periodic preview answers false and keeps to its timer. It
// does not wait for a picture still arriving, whose parts the new request discards.
bool JoinerPreviewer::refresh() {
  if (!m_bRuning || m_RefreshScheme != kSchemeOnRefresh) return false;
  return SendRequest(true);
}

void JoinerPreviewer::onTick() {
  if (!m_bRuning || m_RefreshScheme != kSchemePeriodic) return;
  // The picture of the last request is still coming: a new request would cut it.
  if (m_bRequestInFlight && Now() - m_RequestSentMs < m_Options.requestBoundMs) return;
  SendRequest(false);
}

void JoinerPreviewer::OnDataAvailable(const Event& event) {
  // Handled before the running check, because this event has already taken the loss flag out of
  // the inbox and no later one would report it.
  if (event.lostBefore) {
    m_Assembler.Drop("data events were lost");
    m_bRequestInFlight = false;
  }
  if (!m_bRuning) return;
  // A finished or dropped picture lets the next tick ask again. The other outcomes leave the
  // request in flight, since its picture may still be completed.
  switch (m_Assembler.OnData(event.ticket, event.bytes.data(), event.bytes.size())) {
    case PreviewAssembler::Outcome::kPicture: {
      m_bRequestInFlight = false;
      const QImage picture = Decode(m_Assembler.TakePicture());
      // A picture that cannot be decoded comes back null and puts the placeholder in the label.
      DisplayImage(m_pImageView, picture.isNull() ? nullptr : &picture);
      break;
    }
    case PreviewAssembler::Outcome::kDropped:
      m_bRequestInFlight = false;
      break;
    case PreviewAssembler::Outcome::kIgnored:
    case PreviewAssembler::Outcome::kPartial:
      break;
  }
}

QImage JoinerPreviewer::Decode(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return QImage();
  // fromRawData does not copy, so |data| points into |bytes| and must not be used beyond this
  // call. The decoded image has its own pixels.
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // This setting is static in Qt: it applies to every QImageReader of the process, not to |reader|
  // alone.
  reader.setAllocationLimit(m_Options.allocationLimitMb);
  // Asked before decoding, so an oversized picture is refused before its pixels are allocated.
  // With maxPictureSide at 4096, 4097 x 10 is refused and 4096 x 4096 goes on. A format that
  // cannot tell its size gives an invalid one and is refused too.
  const QSize size = reader.size();
  QImage picture;
  if (!size.isValid() || size.width() > m_Options.maxPictureSide ||
      size.height() > m_Options.maxPictureSide) {
    // The flag is shared with the decode failure below, so only the first of either kind is
    // logged.
    if (!m_bLoggedBadPicture) {
      LOG(LS_WARNING) << "JoinerPreviewer: a picture of " << size.width() << " x " << size.height()
                      << " is not shown";
    }
    m_bLoggedBadPicture = true;
    return QImage();
  }
  if (!reader.read(&picture)) {
    if (!m_bLoggedBadPicture) {
      LOG(LS_WARNING) << "JoinerPreviewer: a picture does not decode: "
                      << reader.errorString().toStdString();
    }
    m_bLoggedBadPicture = true;
    return QImage();
  }
  QLabel* view = m_pImageView.data();
  // An empty label size is left out because scaling to it would return a null image, which the
  // caller would take for a failed decode.
  if (view != nullptr && !view->size().isEmpty() && view->size() != picture.size()) {
    picture = picture.scaled(view->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return picture;
}

// |view| need not be the current label, as stopPreview passes the one it stopped. A null |picture|
// asks for the placeholder. The last picture is updated even when the label is gone.
void JoinerPreviewer::DisplayImage(const QPointer<QLabel>& view, const QImage* picture) {
  if (picture != nullptr) {
    ++m_PicturesShown;
    m_LastPicture = *picture;
  } else {
    m_LastPicture = QImage();
  }
  QLabel* label = view.data();
  if (label == nullptr) return;
  if (picture != nullptr) {
    label->setPixmap(QPixmap::fromImage(*picture));
  } else {
    const QString path = GUIService::GetResourcesFilePath(QLatin1String(kPreviewPlaceholder));
    const QImage placeholder = path.isEmpty() ? QImage() : QImage(path);
    if (placeholder.isNull()) {
      label->clear();
    } else {
      // This is the size recorded at the last start or refresh, not the label's present one. If
      // the label had no area then, the placeholder is shown unscaled.
      const QSize size(imagewidth, imageheight);
      label->setPixmap(QPixmap::fromImage(
          size.isEmpty() ? placeholder
                         : placeholder.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
  }
  label->update();
}
