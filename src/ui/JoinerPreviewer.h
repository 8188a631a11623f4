// A live picture of one joiner's desktop in the admin panel. Made for a joiner, it
// opens a message and a data exchange with it ("QV_PBC_CMD_OpenMsgDataExchange",
// waited for with the main loop turning) and takes a receive ticket of the data
// service; started on an image label, it asks the joiner for snapshots
// ("QV_DTS_CMD_GetPreview2" at the label's size), periodically (scheme 0) or on
// refresh (scheme 1), and shows each picture the ticket brings (PreviewAssembler).
//
// Requests: one at a time. A tick sends the next request only once the last
// picture has come (or was dropped), or when the last request is older than
// Options::requestBoundMs; every request restarts the assembly.
//
// Data events: each event's bytes are copied on the data service's thread and
// posted to the main thread (GuiThread::Post) in arrival order; the data thread
// never waits for the main thread. At most Options::maxQueuedBytes wait in the
// queue; an event over that is dropped (logged), and the picture it belonged to with
// it.
// Only events of this previewer's own ticket are taken.
//
// Pictures come from a peer: decoded with QImageReader under an allocation limit
// and a size cap; what does not decode (or is empty) shows the placeholder
// "UI/Default/AdminPanel/ICON_T_3.png" at the size recorded at the last start or
// refresh.
//
// End: the destructor stops the timer, gives the ticket back (waiting for an event
// being delivered), and leaves both exchanges; posted events then reach nothing.
//
// Ownership: the owner (the admin panel) keeps the previewer; the label is not
// owned (a destroyed label is no longer drawn into).
//
// Threading: the main thread only (creation, start, stop, refresh, ticks, assembly,
// display and destruction); command returns on the controller's thread and data
// events on the data service's thread touch only shared records of their own.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/LivenessToken.h"
#include "ui/JoinerPreviewLink.h"
#include "ui/PreviewAssembler.h"

class QLabel;
class QTimer;
class QVPBCAppleTranslator;

// The bounds and seams of a JoinerPreviewer; tests set their own.
struct JoinerPreviewerOptions {
  // The open command's wait: at most openWaitSeconds, the main loop turning in
  // slices of openWaitSliceSeconds.
  double openWaitSeconds = 20.0;
  double openWaitSliceSeconds = 0.1;
  // Scheme 0: the timer's period.
  int tickMs = 200;
  // A request whose picture has not come by then no longer holds back the next.
  int requestBoundMs = 2000;
  // A monotonic clock in milliseconds; empty: std::chrono::steady_clock.
  std::function<int64_t()> nowMs;
  // Decoding limits of a peer's picture.
  int allocationLimitMb = 64;
  int maxPictureSide = 4096;
  // Bytes of data events posted to the main thread and not yet assembled, at most:
  // two pictures of the largest size.
  int64_t maxQueuedBytes = 2 * static_cast<int64_t>(PreviewAssembler::kMaxPictureLength);
};

class JoinerPreviewer {
 public:
  static constexpr int32_t kSchemePeriodic = 0;
  static constexpr int32_t kSchemeOnRefresh = 1;

  using Options = JoinerPreviewerOptions;

  // Opens the exchanges with |joinerId| and takes a receive ticket; null when the
  // open command fails, is not answered within the bound, or no ticket can be had
  // (logged). Blocks (the main loop turning) until the open command returns.
  static std::unique_ptr<JoinerPreviewer> Create(const QString& joinerId,
                                                 std::weak_ptr<QVPBCAppleTranslator> pbc,
                                                 const Options& options = Options());
  static std::unique_ptr<JoinerPreviewer> Create(const QString& joinerId,
                                                 std::shared_ptr<JoinerPreviewLink> link,
                                                 const Options& options = Options());
  ~JoinerPreviewer();
  JoinerPreviewer(const JoinerPreviewer&) = delete;
  JoinerPreviewer& operator=(const JoinerPreviewer&) = delete;

  // Starts on |view| with |scheme| (0 periodic, 1 on refresh); true when the first
  // request was sent. Already running on |view|: true at once; on another view the
  // first run is stopped first. Scheme 0 runs its timer even when the first request
  // could not be sent.
  bool startPreview(QLabel* view, int32_t scheme);
  // Stops the requests and shows the placeholder (posted, not waited for).
  void stopPreview();
  // Scheme 1 while running: sends a request; true when it was sent.
  bool refresh();
  // One periodic request, unless the last one is still being answered.
  void onTick();

  const QString& JoinerID() const { return m_JoinerID; }
  uint32_t MsgExchangeID() const { return m_MsgExchangeID; }
  uint32_t DataExchangeID() const { return m_DataExchangeID; }
  uint32_t DataTicket() const { return m_DataTicket; }
  bool IsRunning() const { return m_bRuning; }
  int32_t RefreshScheme() const { return m_RefreshScheme; }
  int imageWidth() const { return imagewidth; }
  int imageHeight() const { return imageheight; }
  // The last preview command's "ErrorCode".
  int32_t WorkingResult() const { return m_Returns->workingResult.load(); }
  // A request is out and its picture has not come.
  bool RequestInFlight() const { return m_bRequestInFlight; }
  bool TimerActive() const;
  const PreviewAssembler& Assembler() const { return m_Assembler; }
  // Pictures decoded and shown so far; the last one shown (null for the placeholder).
  int PicturesShown() const { return m_PicturesShown; }
  const QImage& LastPicture() const { return m_LastPicture; }

 private:
  // What the controller's and the data service's threads write.
  struct Returns {
    std::atomic<int32_t> workingResult{0};
  };
  struct Inbox {
    int64_t limit = 0;  // set before the receiver is handed out
    std::atomic<int64_t> queuedBytes{0};
    std::atomic<bool> lost{false};
  };
  struct Event {
    uint32_t ticket = 0;
    uint32_t event = 0;
    bool lostBefore = false;
    std::vector<uint8_t> bytes;
  };
  JoinerPreviewer(const QString& joinerId, std::shared_ptr<JoinerPreviewLink> link,
                  const Options& options, uint32_t msgExchangeId, uint32_t dataExchangeId,
                  uint32_t ticket, std::shared_ptr<Inbox> inbox, LivenessToken<JoinerPreviewer> alive);
  // The data receiver's selector (the data service's threads).
  static DataHandlerApple::Selector Receiver(std::shared_ptr<Inbox> inbox,
                                             LivenessToken<JoinerPreviewer>::Handle alive);

  int64_t Now() const;
  // One preview request; |record| keeps the view's size for the placeholder.
  bool SendRequest(bool record);
  void OnDataAvailable(const Event& event);
  // Shows |picture| (the placeholder when null) in |view|.
  void DisplayImage(const QPointer<QLabel>& view, const QImage* picture);
  // The picture at the view's size; null when it does not decode within the limits.
  QImage Decode(const std::vector<uint8_t>& bytes);
  void StopTimer();

  const QString m_JoinerID;
  const std::shared_ptr<JoinerPreviewLink> m_pPBC;
  const Options m_Options;
  const uint32_t m_MsgExchangeID;
  const uint32_t m_DataExchangeID;
  const uint32_t m_DataTicket;
  PreviewAssembler m_Assembler;
  const std::shared_ptr<Returns> m_Returns = std::make_shared<Returns>();
  const std::shared_ptr<Inbox> m_Inbox;
  LivenessToken<JoinerPreviewer> m_Alive;
  QPointer<QLabel> m_pImageView;
  bool m_bRuning = false;
  std::unique_ptr<QTimer> m_Timer;
  int32_t m_RefreshScheme = 0;
  int imagewidth = 0;
  int imageheight = 0;
  bool m_bRequestInFlight = false;
  int64_t m_RequestSentMs = 0;
  int m_PicturesShown = 0;
  bool m_bLoggedBadPicture = false;
  QImage m_LastPicture;
};
