// A job: one job message to the peer, any number of events back, controls to the
// answering side while it lives. Event and control messages are named by the
// job's event call name ("_<n>_E_<job name>") and control call name
// ("_<n>_C_<job name>").
//
// Ownership: the caller of CommandService::IssueJob / CreateJobHolder owns the
// job and deletes it. The job implementation is not owned.
//
// Threading: see QVJobHolder.
#pragma once

#include <string>

#include "core/QVObj.h"

class QVJobImpl;

class QVJob {
 public:
  virtual ~QVJob() = default;

  // Sends the job message (issuing side); true on the answering side. False when
  // the job is not attached to a service or the write failed.
  virtual bool Issue() = 0;
  // Unregisters the call names and stops the alarm. Incoming events and controls
  // no longer reach the job; sending still works.
  virtual void Finish() = 0;
  // Sends an event under the event call name, with "ControlCallName" added when
  // the job has one. False when composing or writing failed; true without writing
  // when the job has been detached.
  virtual bool RaiseEvent(Map& args) = 0;
  // Sends a control under the control call name learned from the latest event.
  virtual bool Control(Map& args) = 0;
  void SetJobImpl(QVJobImpl* impl) { m_pJobImpl = impl; }
  // Passes the arguments to the job implementation's OnEvent, when one is set.
  void NotifyEvent(Map& args, Map& returns);
  // Arms a new one-shot timer (stopping the previous one); 0 only cancels.
  virtual void SetTimeOut(unsigned milliseconds) = 0;
  // The current timer's time-out (also after it fired); 0 without a timer.
  virtual unsigned GetTimeOut() = 0;
  virtual Map& GetJobData() = 0;
  virtual Map& SetJobData(const Map& data) = 0;

  // Answering side: takes the issuer's event call name from the job message's
  // arguments. False (logged) when "EventCallName" is absent, not text or empty.
  virtual bool AcceptJob(const Map& jobArgs) = 0;
  // Stops handing events to the event handler. Returns after an event being
  // handed over on another thread has ended; may be called from inside the
  // handler (a handler that serves one event and then deletes itself calls this
  // first).
  virtual void ReleaseEventHandler() = 0;

  const std::string& GetJobName() const { return m_JobName; }
  const std::string& GetEventCallName() const { return m_EventCallName; }

 protected:
  std::string m_JobName;
  std::string m_EventCallName;
  // Guarded by the holder's name lock: the receiving thread replaces it.
  std::string m_ControlCallName;
  QVJobImpl* m_pJobImpl = nullptr;
};
