// The user interface's handle of one issued job: owns the job, forwards events and
// controls with maps converted under the facade's rules (null map = empty map).
//
// Ownership: owns m_pJob from construction (or setM_pJob) to destruction, which
// deletes it (finishing an issued job: its call names are unregistered). A
// one-shot event receiver made by CommandManagerApple::IssueJob that never served
// an event is deleted with it.
//
// Threading: the owner's thread; the job's own rules apply (QVJob).
#pragma once

#include <memory>

#include "core/QVObj.h"
#include "services/JobEventReceiverApple.h"

class QVJob;

class QVJobApple {
 public:
  explicit QVJobApple(QVJob* job);
  ~QVJobApple();
  QVJobApple(const QVJobApple&) = delete;
  QVJobApple& operator=(const QVJobApple&) = delete;

  QVJob* m_pJob() const { return m_Job; }
  // Takes |job| over; a job held before is not deleted (the owner's to handle).
  void setM_pJob(QVJob* job) { m_Job = job; }

  // QVJob::RaiseEvent / Control with |arguments| (null: an empty map); false
  // without a job.
  bool RaiseEvent(const Map* arguments);
  bool Control(const Map* arguments);
  void SetTimeOut(unsigned milliseconds);
  unsigned GetTimeOut();

  // The link of the one-shot event receiver serving this job.
  void SetEventReceiverLink(std::shared_ptr<JobEventReceiverApple::Link> link) {
    m_ReceiverLink = std::move(link);
  }

 private:
  QVJob* m_Job = nullptr;
  std::shared_ptr<JobEventReceiverApple::Link> m_ReceiverLink;
};
