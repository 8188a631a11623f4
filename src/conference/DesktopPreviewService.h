// The desktop preview service: answers "QV_DTS_CMD_GetPreview2" (a picture framed
// by a PreviewSerializer) and "QV_DTS_CMD_GetPreview" (one data packet) from the
// controller's command service with a JPEG picture of this desktop, sent on the
// controller's data service to the requester's data ticket.
//
// Command arguments (ints): "RxTicket" 1..65535, required (else "ErrorCode" -2);
// "Width" 16..3840 (640), "Height" 16..2160 (480), "ExchangeID" 0..65535 (0), else
// -1 and nothing made; "Quality" (15) clamped to the MJPEG quantiser range 1..31.
// A host-mode controller takes them only from a peer holding role 2 (else -1): the
// picture goes to whatever ticket the requester names.
//
// A request is answered at once; the picture is made on the controller's thread
// (messages 0 and 1): snapshot, MJPEG encode (BGRA), send. A picture that fails
// at any step is logged and sends nothing.
//
// Ownership: the serializers under way (deleted when they end, well or not, and the
// rest at Stop) and the send tickets of single-packet pictures (closed at their
// sent or failed event, and the rest at Stop).
//
// Threading: Init, Start, Stop and deletion on the controller's thread; OnCommand
// on the command service's delivery thread (reads, checks, posts); OnDataEvent on
// the data service's threads (a single-packet ticket's end is posted to the
// controller's thread). Made alone, Stop withdraws the handlers and waits (bounded
// by the command service) for a command being taken; made by a conference
// controller, the controller withdraws them with its own peer commands (also from
// a command service it lets go of before its end). Nothing is posted after Stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "conference/DesktopPreviewServiceCommon.h"
#include "services/QVCommandHandler.h"
#include "services/QVDataHandler.h"

class PBCConferenceService;
class PreviewSerializer;
class QVDesktopSnapshoter;

inline constexpr char kQVDTSCmdGetPreview[] = "QV_DTS_CMD_GetPreview";
inline constexpr char kQVDTSCmdGetPreview2[] = "QV_DTS_CMD_GetPreview2";

class DesktopPreviewService : public DesktopPreviewServiceCommon,
                              public QVCommandHandler,
                              public talk_base::MessageHandler,
                              public QVDataHandler,
                              public sigslot::has_slots<> {
 public:
  static constexpr int32_t kMinWidth = 16;
  static constexpr int32_t kMaxWidth = 3840;
  static constexpr int32_t kMinHeight = 16;
  static constexpr int32_t kMaxHeight = 2160;
  static constexpr int32_t kMinQuality = 1;
  static constexpr int32_t kMaxQuality = 31;
  static constexpr int32_t kMaxTicketNumber = 0xFFFF;
  // The pixel format of the screen reader's pixels (BGRA).
  static constexpr int kPixelFormatBGRA = 4;
  // The peer role that may ask for this desktop in host mode.
  static constexpr int32_t kAdministratorRole = 2;

  enum : uint32_t {
    kMsgGetPreview = 0,
    kMsgGetPreview2 = 1,
    kMsgSerializerEnded = 2,
    kMsgDirectTicketEnded = 3,
  };

  struct PreviewRequest {
    int32_t Width;
    int32_t Height;
    int32_t Quality;
    int32_t RxTicket;
    int32_t ExchangeID;
  };

  // Makes the snapshoter of one request; tests give their own.
  using SnapshoterMaker = std::function<std::unique_ptr<QVDesktopSnapshoter>()>;

  explicit DesktopPreviewService(SnapshoterMaker maker = nullptr);
  ~DesktopPreviewService() override;
  DesktopPreviewService(const DesktopPreviewService&) = delete;
  DesktopPreviewService& operator=(const DesktopPreviewService&) = delete;

  // Registers both commands as local handlers; with the calling thread's host-mode
  // conference controller, its peer's role gates them. True.
  bool Init(talk_base::Thread* thread, CommandService* commands, DataService* data) override;
  bool Start() override;
  void Stop() override;

  void OnCommand(const std::string& name, Map* arguments, Map* returns) override;
  void OnMessage(talk_base::Message* msg) override;
  void OnDataEvent(unsigned ticket, int event, unsigned char* data, unsigned length,
                   int result) override;

  // Sends |picture| (malloc'd; the serializer's on true) through a new serializer.
  bool SendPreviewData(int32_t rxTicket, int32_t exchangeId, unsigned char* picture,
                       uint32_t length);

  // Controller's thread (tests read after a barrier).
  size_t SerializerCount() const { return m_Serializers.size(); }
  size_t DirectTicketCount() const;

 private:
  // The answer to a request's arguments: 0 with |request| filled, or the error.
  int32_t ReadRequest(Map* arguments, PreviewRequest* request) const;
  void MakePicture(const PreviewRequest& request, bool direct);
  void SendDirect(const PreviewRequest& request, unsigned char* picture, uint32_t length);
  void OnSerializerEnded(PreviewSerializer* serializer);
  void CloseDirectTicket(unsigned ticket);
  // Runs |use| while the data service is the one given to Init (held through the
  // controller's binding meanwhile); false, nothing run, when it has gone.
  bool WithDataService(const std::function<void()>& use);
  // Deletes every serializer and forgets every single-packet ticket, closing them
  // only when |close|.
  void DropAll(bool close);

  const SnapshoterMaker m_Maker;
  talk_base::Thread* m_Thread = nullptr;
  CommandService* m_CommandService = nullptr;
  DataService* m_DataService = nullptr;
  // The conference controller that made the service (it outlives it: it stops and
  // deletes it), and whether it serves a joiner in host mode (the peer's role then
  // gates the commands). The controller withdraws the commands from each command
  // service it lets go of, and may let go of the data service at any time: each
  // use of it below holds the controller's binding and checks that it is still
  // the one given to Init; serializers and tickets of one that has gone are
  // dropped without touching it.
  PBCConferenceService* m_Controller = nullptr;
  bool m_bHostMode = false;
  std::atomic<bool> m_bTaking{false};
  // Single-packet tickets not ended yet.
  mutable std::mutex m_TicketLock;
  std::set<unsigned> m_DirectTickets;  // guarded by m_TicketLock
  // Controller's thread.
  std::vector<std::unique_ptr<PreviewSerializer>> m_Serializers;
};
