// The job of a command service (see QVJob): composes and sends the job, event and
// control messages on the service's command-send stream (each handed over under
// the service's write lock and waited for after it, WholeMessageWrite.h), and
// takes the events (issuing side) and controls (answering side) that the service
// dispatches to its call names.
//
// Call names draw n from NextExchangeSerial, the process-wide counter that jobs
// share with the command service's event names (NextCallSerial, CallName.h); the
// first draw gives 1.
//
// Ownership: made by CommandServiceImp::IssueJob / CreateJobHolder and owned by
// their caller. Holds the service's JobServiceLink shared; once the service is
// unbound or destroyed the job is detached: Issue answers false, RaiseEvent and
// Control write nothing and answer true, Finish and deletion are safe.
//
// Threading: Issue and deletion on the owner's thread; deletion may also come from
// the alarm's callback (the job implementation's OnTimeOut). RaiseEvent and Control
// are safe from the owner's, the receiving and the alarm's thread. SetTimeOut,
// GetTimeOut and Finish are safe from any thread, the alarm's callback included
// (OnTimeOut re-arms or cancels with SetTimeOut): an alarm is started before it is
// published, and a replaced alarm is stopped (joined, or left to end by itself when
// replaced from its own callback) outside the alarm lock. OnCommand runs on the
// thread that reads the command-receive stream, OnServiceError on the thread the
// failure is reported on, the alarm's OnTimeOut on the alarm's own thread. The job
// lock guards the send path; the name lock guards the control call name, which the
// receiving thread replaces; the alarm lock guards the current alarm.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "services/QVCommandHandler.h"
#include "services/QVJob.h"

class CommandServiceImp;
class JobServiceLink;
class QVCommandManager;
class QVJobEventHandler;
class QVStream;
namespace talk_base {
class CriticalSection;
}

class QVJobHolder : public QVJob,
                    public QVCommandHandler,
                    public talk_base::MessageHandler,
                    public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // A one-shot timer on a thread of its own: fires at most once, |timeout| ms
  // after Start, unless stopped first.
  //
  // Threading: Start and Stop by the alarm's holder, one at a time; the fired
  // callback runs on the alarm's thread. Stop from another thread waits for a
  // running callback; Stop (or deletion) from inside the callback does not wait
  // for itself.
  class Alarm {
   public:
    explicit Alarm(unsigned timeout);
    ~Alarm();  // Stops.
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    // |fired| is called once on the alarm's thread with this alarm, which stays
    // valid until the callback deletes it. False when started before.
    bool Start(std::function<void(Alarm*)> fired);
    void Stop();
    unsigned GetTimeOut() const { return m_TimeOut; }

   private:
    struct State;
    const unsigned m_TimeOut;
    std::shared_ptr<State> m_State;
    std::thread m_Thread;
  };

  QVJobHolder();
  ~QVJobHolder() override;
  QVJobHolder(const QVJobHolder&) = delete;
  QVJobHolder& operator=(const QVJobHolder&) = delete;

  // The next job serial (1 first); safe from any thread.
  static int NextExchangeSerial();

  // Answering side: draws the control call name for |name| at once.
  void PrepareControl(const std::string& name);
  // Stores the service's link; registers the control call name when there is one.
  bool AttachService(CommandServiceImp* service);
  // False when a stream is set already.
  bool SetTransport(QVStream* stream, talk_base::CriticalSection* writeLock);
  // Issuing side: registers the event call name when |handler| is given, adds
  // "EventCallName" to |args| and composes the job message. False when composing
  // failed or a handler was given without a service.
  bool ComposeJob(const std::string& name, Map& args, QVJobEventHandler* handler);

  // QVJob
  bool Issue() override;
  void Finish() override;
  bool RaiseEvent(Map& args) override;
  bool Control(Map& args) override;
  void SetTimeOut(unsigned milliseconds) override;
  unsigned GetTimeOut() override;
  Map& GetJobData() override { return m_JobData; }
  Map& SetJobData(const Map& data) override;
  bool AcceptJob(const Map& jobArgs) override;
  void ReleaseEventHandler() override;

  // QVCommandHandler
  void OnCommand(const std::string& name, Map* arguments, Map* returns) override;
  // Detaches for good (no lock taken: called under the service link's lock).
  void OnServiceError(const std::string& name, int code) override;

  // talk_base::MessageHandler: nothing is posted to a job.
  void OnMessage(talk_base::Message* message) override;

  std::string GetControlCallName();
  bool IsAttached() const { return m_bAttached.load(); }

 private:
  void OnAlarm(Alarm* alarm);
  bool Compose(const std::string& name, const Map& args, std::string* out);
  bool SendFrame(uint16_t type, const std::string& body, const char* operation,
                 const char* message);

  QVCommandManager* m_pManager = nullptr;
  std::shared_ptr<JobServiceLink> m_pLink;
  std::atomic<bool> m_bIssued{false};
  std::recursive_mutex m_EventLock;  // held while the event handler runs
  QVJobEventHandler* m_pEventHandler = nullptr;
  std::string m_JobMessage;
  bool m_bHasJobMessage = false;
  QVStream* m_pStream = nullptr;
  talk_base::CriticalSection* m_pWriteLock = nullptr;
  std::recursive_mutex m_JobLock;
  std::mutex m_NameLock;
  std::mutex m_AlarmLock;
  std::unique_ptr<Alarm> m_pAlarm;
  std::atomic<bool> m_bAttached{false};
  Map m_JobData;
};
