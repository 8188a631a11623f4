/*
 * Passes stream calls on to a PseudoTcpLink shared with the transport, and adds a closed flag of
 * its own. Connect looks up and attaches the link on the worker; the other calls then use it
 * directly. Close detaches from the link but keeps the pointer, so bytes that already arrived can
 * still be read.
 */
#include "jingle/PseudoTcpChannel.h"

#include "base/Logging.h"
#include "jingle/BaseSession.h"
#include "jingle/PseudoTcpLink.h"
#include "jingle/TaskHandler.h"
#include "jingle/TransportChannel.h"

namespace qvjingle {

PseudoTcpChannel::PseudoTcpChannel(talk_base::Thread* stream_thread, BaseSession* session)
    : stream_thread_(stream_thread), session_(session) {}

PseudoTcpChannel::~PseudoTcpChannel() { Close(); }

bool PseudoTcpChannel::Connect(const std::string& content_name, const std::string& channel_name) {
  if (link_ || !session_) return false;
  std::shared_ptr<PseudoTcpLink> link;
  // Runs on the worker, directly or through Invoke. Capturing the locals by reference relies on
  // Invoke returning only after this has run.
  auto take = [&] {
    TransportChannel* channel = session_->GetChannel(content_name, channel_name);
    if (channel && channel->link() && channel->link()->Attach(this, stream_thread_)) {
      link = channel->link();
    }
  };
  JingleWorkerThread* worker = session_->worker_thread();
  if (worker->IsWorker()) {
    take();
  } else {
    TaskHandler tasks;
    tasks.Invoke(worker, take);
  }
  // Dropped whether or not a link was found, so the session is asked once and a later Connect
  // returns false.
  session_ = nullptr;
  if (!link) {
    LOG(LS_WARNING) << "Connect: no reliable transport channel " << content_name << "/" << channel_name;
    return false;
  }
  link_ = std::move(link);
  return true;
}

void PseudoTcpChannel::SetWritableCallback(std::function<void()> callback) {
  if (link_) link_->SetWritableCallback(std::move(callback));
}

talk_base::StreamState PseudoTcpChannel::GetState() const {
  if (!link_ || closed_ || link_->closed()) return talk_base::SS_CLOSED;
  return link_->opened() ? talk_base::SS_OPEN : talk_base::SS_OPENING;
}

talk_base::StreamResult PseudoTcpChannel::Read(void* buffer, size_t buffer_len, size_t* read,
                                               int* error) {
  if (read) *read = 0;
  if (error) *error = 0;
  if (!link_) return talk_base::SR_ERROR;
  const talk_base::StreamResult r = link_->Read(buffer, buffer_len, read);
  // Closed here: what arrived is still read, then nothing more comes.
  if (closed_ && r == talk_base::SR_BLOCK) return talk_base::SR_EOS;
  return r;
}

talk_base::StreamResult PseudoTcpChannel::Write(const void* data, size_t data_len, size_t* written,
                                                int* error) {
  if (written) *written = 0;
  if (error) *error = 0;
  if (!link_) return talk_base::SR_ERROR;
  if (closed_) return talk_base::SR_EOS;
  return link_->Write(data, data_len, written);
}

void PseudoTcpChannel::Close() {
  // The exchange lets one caller through, so the destructor's Close after an explicit one does
  // nothing.
  if (closed_.exchange(true)) return;
  if (link_) {
    // Waits for a callback that is running on the worker, so it must not be called from inside
    // that callback.
    link_->SetWritableCallback(nullptr);
    link_->Detach(this);
  }
}

}  // namespace qvjingle
