/*
 * Answers two preview commands with a desktop snapshot, encoded as JPEG and sent to the data
 * ticket the requester named. The command handler only checks the arguments, answers a code and
 * posts the work; the picture is made and sent on the thread given to Init. One command sends a
 * single packet on a ticket opened for it, the other goes through a serializer, and the end of
 * either send comes back as a posted message that releases it. Stop ends the intake first, then
 * drops the sends still open.
 */
#include "conference/DesktopPreviewService.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/Logging.h"
#include "base/Thread.h"
#include "base/TypedMessageData.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/PreviewSerializer.h"
#include "conference/QVDesktopSnapshoter.h"
#include "core/FacilityRegistry.h"
#include "core/QVObj.h"
#include "media/QVImageEncoder.h"
#include "media/QVMJPEGEncoder.h"
#include "media/QVSRect.h"
#include "player/ServiceBinding.h"
#include "services/CommandService.h"
#include "services/DataService.h"
#include "services/QVSError.h"

namespace {

constexpr char kPreviewRxTicket[] = "RxTicket";
constexpr char kPreviewWidth[] = "Width";
constexpr char kPreviewHeight[] = "Height";
constexpr char kPreviewQuality[] = "Quality";
constexpr char kPreviewExchangeID[] = "ExchangeID";
constexpr int32_t kPreviewDefaultWidth = 640;
constexpr int32_t kPreviewDefaultHeight = 480;
constexpr int32_t kPreviewDefaultQuality = 15;
// The ticket is judged apart from the rest: -2 means it is absent or unusable, -1 covers every
// other refusal, by role or by argument.
constexpr int32_t kPreviewMissingTicket = -2;
constexpr int32_t kPreviewRefused = -1;

// The integer under |key|: absent gives |fallback|; *valid false for a value that is
// not an integer or does not fit 32 bits.
int64_t PreviewArgument(const Map& args, const char* key, int64_t fallback, bool* present,
                        bool* valid) {
  auto it = args.find(key);
  *present = it != args.end();
  if (!*present) return fallback;
  // The flag is only ever cleared here, so a caller can pass one flag through several reads and
  // test it once at the end.
  if (!it->second.IsInteger()) {
    *valid = false;
    return fallback;
  }
  return it->second.ToInt64();
}

// Carries a copy of the request to the service's thread, so nothing there depends on the command's
// argument map.
struct PreviewRequestData : talk_base::MessageData {
  explicit PreviewRequestData(const DesktopPreviewService::PreviewRequest& r) : request(r) {}
  DesktopPreviewService::PreviewRequest request;
};

}  // namespace

DesktopPreviewService::DesktopPreviewService(SnapshoterMaker maker) : m_Maker(std::move(maker)) {}

DesktopPreviewService::~DesktopPreviewService() { Stop(); }

bool DesktopPreviewService::Init(talk_base::Thread* thread, CommandService* commands,
                                 DataService* data) {
  m_Thread = thread;
  m_CommandService = commands;
  m_DataService = data;
  PBCConferenceService* controller = PBCConferenceServiceFactory::GetCurrentController();
  // The current controller counts only when it runs on the given thread. Otherwise the service
  // works as one without a controller, which changes how Stop and WithDataService behave.
  m_Controller = controller != nullptr && controller->GetThread() == thread ? controller : nullptr;
  m_bHostMode = m_Controller != nullptr && m_Controller->IsHostMode();
  // Set before the handlers are added, so a command that arrives at once is already posted.
  m_bTaking = m_Thread != nullptr;
  if (m_CommandService != nullptr && m_bTaking) {
    m_CommandService->AddCommandHandler(kQVDTSCmdGetPreview, this, true);
    m_CommandService->AddCommandHandler(kQVDTSCmdGetPreview2, this, true);
  }
  return true;
}

bool DesktopPreviewService::Start() { return true; }

void DesktopPreviewService::Stop() {
  // The exchange lets only the first Stop remove the handlers; the destructor calls Stop again
  // after an explicit one.
  if (m_bTaking.exchange(false) && m_CommandService != nullptr && m_Controller == nullptr) {
    m_CommandService->RemoveCommandHandler(kQVDTSCmdGetPreview, this, true);
    m_CommandService->RemoveCommandHandler(kQVDTSCmdGetPreview2, this, true);
    // A command being taken may still post: wait for it before the rest goes.
    m_CommandService->WaitHandlerIdle(this);
  }
  // With the data service still there, the open tickets are closed on it; with it gone, they are
  // only forgotten.
  if (!WithDataService([this] { DropAll(true); })) DropAll(false);
}

void DesktopPreviewService::DropAll(bool close) {
  if (!close) {
    // Abandoned before the clear below destroys them, because the data service that holds their
    // tickets can no longer be used.
    for (auto& serializer : m_Serializers) serializer->Abandon();
  }
  m_Serializers.clear();
  std::set<unsigned> tickets;
  {
    std::lock_guard<std::mutex> lock(m_TicketLock);
    // Swapped out so that the tickets are closed without the lock, which OnDataEvent also takes.
    tickets.swap(m_DirectTickets);
  }
  if (close && m_DataService != nullptr) {
    for (unsigned ticket : tickets) m_DataService->CloseSendTicket(ticket);
  }
}

// Runs |use| only while the data service given to Init is still there, and returns whether it ran.
// Without a controller the stored pointer decides alone. With one, the controller's binding is
// held until |use| has returned, and a binding that now gives another service, or none, counts as
// gone.
bool DesktopPreviewService::WithDataService(const std::function<void()>& use) {
  if (m_DataService == nullptr) return false;
  if (m_Controller == nullptr) {
    use();
    return true;
  }
  ServiceBinding<DataService>::Use data(m_Controller->m_DataService);
  if (data.get() != m_DataService) return false;
  use();
  return true;
}

size_t DesktopPreviewService::DirectTicketCount() const {
  std::lock_guard<std::mutex> lock(m_TicketLock);
  return m_DirectTickets.size();
}

int32_t DesktopPreviewService::ReadRequest(Map* arguments, PreviewRequest* request) const {
  static const Map kNone;
  // Null arguments read as an empty map and so end in the missing ticket answer.
  const Map& args = arguments != nullptr ? *arguments : kNone;
  bool present = false;
  bool valid = true;
  const int64_t ticket = PreviewArgument(args, kPreviewRxTicket, 0, &present, &valid);
  if (!present || !valid || ticket < 1 || ticket > kMaxTicketNumber) {
    LOG(LS_ERROR) << "Preview request without a valid " << kPreviewRxTicket;
    return kPreviewMissingTicket;
  }
  // Absent values take their defaults: a request with only RxTicket 7 reads as 640 by 480, quality
  // 15 and exchange 0.
  const int64_t width = PreviewArgument(args, kPreviewWidth, kPreviewDefaultWidth, &present, &valid);
  const int64_t height =
      PreviewArgument(args, kPreviewHeight, kPreviewDefaultHeight, &present, &valid);
  const int64_t quality =
      PreviewArgument(args, kPreviewQuality, kPreviewDefaultQuality, &present, &valid);
  const int64_t exchange = PreviewArgument(args, kPreviewExchangeID, 0, &present, &valid);
  // Quality has no range test here: a number out of range is clamped below, while a bad size or
  // exchange refuses the request. A quality that is not an integer still refuses it, through the
  // shared flag.
  if (!valid || width < kMinWidth || width > kMaxWidth || height < kMinHeight ||
      height > kMaxHeight || exchange < 0 || exchange > kMaxTicketNumber) {
    LOG(LS_ERROR) << "Preview request refused: size " << width << "x" << height << ", exchange "
                  << exchange;
    return kPreviewRefused;
  }
  // Written only after all checks have passed, so a refused request leaves |request| as it was.
  // The checks on 64-bit values come before these casts, so a huge number cannot wrap into the
  // accepted range.
  request->Width = static_cast<int32_t>(width);
  request->Height = static_cast<int32_t>(height);
  request->Quality = static_cast<int32_t>(std::clamp<int64_t>(quality, kMinQuality, kMaxQuality));
  request->RxTicket = static_cast<int32_t>(ticket);
  request->ExchangeID = static_cast<int32_t>(exchange);
  return 0;
}

void DesktopPreviewService::OnCommand(const std::string& name, Map* arguments, Map* returns) {
  const bool direct = name == kQVDTSCmdGetPreview;
  if (!direct && name != kQVDTSCmdGetPreview2) return;
  int32_t code = 0;
  // The controller is not null here, since Init sets host mode only together with one.
  if (m_bHostMode && m_Controller->GetRoleType() != kAdministratorRole) {
    LOG(LS_WARNING) << name << " refused: the peer is not the administrator";
    code = kPreviewRefused;
  }
  PreviewRequest request{};
  if (code == 0) code = ReadRequest(arguments, &request);
  // The answer 0 means that the arguments were accepted, not that a picture was sent: a later
  // failure to capture, encode or send is only logged.
  if (code == 0 && m_bTaking.load()) {
    m_Thread->Post(this, direct ? kMsgGetPreview : kMsgGetPreview2,
                   new PreviewRequestData(request));
  }
  if (returns != nullptr) (*returns)[kQVSErrorCodeKey] = QVObj(code);
}

void DesktopPreviewService::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case kMsgGetPreview:
    case kMsgGetPreview2: {
      auto* data = static_cast<PreviewRequestData*>(msg->pdata);
      // Tested again because Stop may have come between the post and this message.
      if (data != nullptr && m_bTaking.load()) {
        MakePicture(data->request, msg->message_id == kMsgGetPreview);
      }
      break;
    }
    case kMsgSerializerEnded: {
      auto* data = static_cast<talk_base::TypedMessageData<PreviewSerializer*>*>(msg->pdata);
      if (data != nullptr) OnSerializerEnded(data->data());
      break;
    }
    case kMsgDirectTicketEnded: {
      auto* data = static_cast<talk_base::TypedMessageData<unsigned>*>(msg->pdata);
      if (data != nullptr) CloseDirectTicket(data->data());
      break;
    }
    default:
      break;
  }
}

void DesktopPreviewService::MakePicture(const PreviewRequest& request, bool direct) {
  std::unique_ptr<QVDesktopSnapshoter> snapshoter =
      m_Maker ? m_Maker() : std::make_unique<QVDesktopSnapshoter>();
  if (snapshoter == nullptr || !snapshoter->Init()) {
    LOG(LS_ERROR) << "Desktop preview: no snapshot could be taken";
    if (snapshoter != nullptr) snapshoter->Stop();
    return;
  }
  snapshoter->Start();
  std::unique_ptr<QVImageEncoder> encoder(
      static_cast<QVImageEncoder*>(DefaultFacilityRegistry()->CreateFacility(kQVMJPEGEncoderName)));
  if (encoder == nullptr || !encoder->Init()) {
    LOG(LS_ERROR) << "Desktop preview: no " << kQVMJPEGEncoderName;
    snapshoter->Stop();
    return;
  }
  void* pixels = nullptr;
  uint32_t length = 0;
  // Goes in with the wanted size and is read back below as the size captured.
  QVSRect rect{0, 0, static_cast<float>(request.Width), static_cast<float>(request.Height)};
  snapshoter->Snapshot(&pixels, &length, &rect);
  snapshoter->Stop();
  snapshoter.reset();
  if (pixels == nullptr || length == 0) {
    // Logged by the snapshoter.
    std::free(pixels);
    return;
  }
  const int capturedWidth = static_cast<int>(rect.width);
  const int capturedHeight = static_cast<int>(rect.height);
  void* jpeg = nullptr;
  int jpegSize = 0;
  int result = 0;
  // The two sizes may differ: for a request of 640 by 480, a capture of 1920 by 1080 goes through
  // EncodeScaled with both sizes, while one of 640 by 480 is encoded as it is.
  if (capturedWidth != request.Width || capturedHeight != request.Height) {
    result = encoder->EncodeScaled(pixels, static_cast<int>(length), kPixelFormatBGRA,
                                   capturedWidth, capturedHeight, &jpeg, &jpegSize,
                                   request.Width, request.Height, request.Quality);
  } else {
    result = encoder->Encode(pixels, &jpeg, &jpegSize, kPixelFormatBGRA, request.Width,
                             request.Height, request.Quality);
  }
  std::free(pixels);
  if (result < 0 || jpeg == nullptr || jpegSize <= 0) {
    LOG(LS_ERROR) << "Desktop preview: encoding failed: " << result;
    std::free(jpeg);
    return;
  }
  // Tracks who must free the JPEG. SendDirect frees it on every path, and SendPreviewData takes it
  // only when it returns true; in both cases the pointer is cleared, so the free at the end acts
  // only on a picture nobody took.
  auto* picture = static_cast<unsigned char*>(jpeg);
  const bool had = WithDataService([&] {
    if (direct) {
      SendDirect(request, picture, static_cast<uint32_t>(jpegSize));
      picture = nullptr;
    } else if (SendPreviewData(request.RxTicket, request.ExchangeID, picture,
                               static_cast<uint32_t>(jpegSize))) {
      picture = nullptr;
    } else {
      LOG(LS_ERROR) << "Send desktop preview data failed!!!";
    }
  });
  if (!had) LOG(LS_ERROR) << "Desktop preview: the data service has gone";
  std::free(picture);
}

void DesktopPreviewService::SendDirect(const PreviewRequest& request, unsigned char* picture,
                                       uint32_t length) {
  if (length > DataService::kMaxPayload) {
    LOG(LS_ERROR) << "Desktop preview of " << length << " bytes does not fit one data packet";
    std::free(picture);
    return;
  }
  if (m_DataService == nullptr) {
    std::free(picture);
    return;
  }
  // Passing this service as the listener brings the ticket's events to OnDataEvent.
  const unsigned ticket = m_DataService->OpenSendTicket(static_cast<unsigned>(request.RxTicket),
                                                        this,
                                                        static_cast<unsigned>(request.ExchangeID));
  if (ticket == 0) {
    LOG(LS_ERROR) << "Desktop preview: no send ticket";
    std::free(picture);
    return;
  }
  {
    // Listed before the send, whose events look for it.
    std::lock_guard<std::mutex> lock(m_TicketLock);
    m_DirectTickets.insert(ticket);
  }
  const int sent = m_DataService->Send(ticket, picture, length);
  std::free(picture);
  // A refusal reports no event; a failed write reported its own (and posted the
  // close).
  if (sent < 0) CloseDirectTicket(ticket);
}

void DesktopPreviewService::OnDataEvent(unsigned ticket, int event, unsigned char* /*data*/,
                                        unsigned /*length*/, int /*result*/) {
  if (event != kEventSent && event != kEventError) return;
  {
    std::lock_guard<std::mutex> lock(m_TicketLock);
    // Events of a ticket that is not listed, such as one already closed, are ignored.
    if (m_DirectTickets.count(ticket) == 0) return;
  }
  if (event == kEventSent) {
    LOG(LS_INFO) << "Ticket:" << ticket << " has been sent!!!";
  } else {
    LOG(LS_ERROR) << "Ticket:" << ticket << " sent failed!";
  }
  // Closed on the controller's thread, outside the data service's call.
  m_Thread->Post(this, kMsgDirectTicketEnded, new talk_base::TypedMessageData<unsigned>(ticket));
}

void DesktopPreviewService::CloseDirectTicket(unsigned ticket) {
  {
    std::lock_guard<std::mutex> lock(m_TicketLock);
    // Whoever erases the ticket closes it. After a failed write both SendDirect and the posted
    // message come here, and the second finds nothing to erase.
    if (m_DirectTickets.erase(ticket) == 0) return;
  }
  // If the data service has gone, the ticket is simply forgotten.
  WithDataService([&] { m_DataService->CloseSendTicket(ticket); });
}

// Returns true once a serializer has accepted |picture| and is held in the list; on false the
// picture stays with the caller, and the local serializer is destroyed on return.
bool DesktopPreviewService::SendPreviewData(int32_t rxTicket, int32_t exchangeId,
                                            unsigned char* picture, uint32_t length) {
  if (m_DataService == nullptr) return false;
  auto serializer = std::make_unique<PreviewSerializer>();
  if (serializer->Bind(m_DataService, static_cast<unsigned>(rxTicket),
                       static_cast<unsigned>(exchangeId), true, m_Thread) < 0) {
    LOG(LS_ERROR) << "SendPreviewData - init serializer failed!!!";
    return false;
  }
  // Connected before the first event can come; the end is handled from the queue,
  // never inside the serializer's own call.
  talk_base::Thread* thread = m_Thread;
  auto ended = [this, thread](PreviewSerializer* which) {
    thread->Post(this, kMsgSerializerEnded,
                 new talk_base::TypedMessageData<PreviewSerializer*>(which));
  };
  serializer->SignalDone.connect(ended);
  serializer->SignalError.connect([ended](PreviewSerializer* which, int) { ended(which); });
  // An end posted during a send that then fails is harmless: the serializer was never listed, so
  // OnSerializerEnded does not find it.
  if (serializer->Send(picture, length) < 0) {
    LOG(LS_ERROR) << "SendPreviewData - serializer sends failed!!!";
    return false;
  }
  // Listing it after the send is early enough, because its end is handled by a message on this
  // same thread, which cannot run before this method returns.
  m_Serializers.push_back(std::move(serializer));
  return true;
}

void DesktopPreviewService::OnSerializerEnded(PreviewSerializer* serializer) {
  // The pointer from the message is compared and not followed, since Stop or an earlier end may
  // already have destroyed the serializer.
  auto it = std::find_if(m_Serializers.begin(), m_Serializers.end(),
                         [serializer](const auto& held) { return held.get() == serializer; });
  if (it == m_Serializers.end()) return;
  // Its ticket is closed on the data service it was opened on, unless that has gone.
  if (!WithDataService([&] { m_Serializers.erase(it); })) {
    (*it)->Abandon();
    // Erasing destroys the serializer, so Abandon has to come first.
    m_Serializers.erase(it);
  }
}
