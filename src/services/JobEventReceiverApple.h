// The user interface's job event handler: hands each event of a job to a callback
// under the map rules of CommandReceiverApple (args, then an out map whose
// contents replace the event's returns).
//
// One-shot: the receiver serves the first event only, then detaches from its job
// (QVJob::ReleaseEventHandler) and deletes itself, so later events of the job reach
// nothing. The job is made known with AttachJob right after the issue; an event
// that comes before it is served, and the receiver is then detached and deleted in
// AttachJob. A receiver whose job is gone without an event is deleted by the job's
// facade (QVJobApple) through the shared Link.
//
// Threading: OnJobEvent on the thread that reads the job's command-receive stream;
// AttachJob on the issuing thread. The Link's mutex decides which of them deletes.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "services/CommandReceiverApple.h"
#include "services/QVJobEventHandler.h"

class QVJob;

class JobEventReceiverApple : public QVJobEventHandler {
 public:
  using Callback = CommandReceiverApple::Callback;

  // Shared by the receiver and the facade of its job: |receiver| is null once the
  // receiver has deleted itself.
  struct Link {
    std::mutex mutex;
    JobEventReceiverApple* receiver = nullptr;
    QVJob* job = nullptr;
    bool spent = false;   // a one-shot receiver has served its event
    bool orphan = false;  // ...before its job was known: AttachJob deletes it
  };

  JobEventReceiverApple(Callback callback, bool oneShot);
  ~JobEventReceiverApple() override;

  void OnJobEvent(const std::string& name, Map& args, Map& returns) override;

  // One-shot receivers: the job they serve. May delete the receiver (see above).
  void AttachJob(QVJob* job);
  std::shared_ptr<Link> GetLink() const { return m_Link; }

 private:
  const Callback m_Callback;
  const bool m_bOneShot;
  const std::shared_ptr<Link> m_Link;
};
