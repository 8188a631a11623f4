#include "app/PBCCommandAssistant.h"

#include <QByteArray>

#include <algorithm>
#include <string>
#include <utility>

#include "app/OneShotResult.h"
#include "app/QVCallbackInfo.h"
#include "app/QVObjConversion.h"
#include "app/QVPBCAppleTranslator.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"
#include "services/QVJobApple.h"

namespace {

constexpr char kErrorCodeKey[] = "ErrorCode";
// The receiver's "channel is being restored".
constexpr int32_t kChannelRestoring = 10;

std::string AssistantText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace

// One waiting call's end: the first answer, a cancel or the time limit sets it.
struct PBCCommandAssistant::Completion : OneShotResult {};

PBCCommandAssistant::PBCCommandAssistant() : PBCCommandAssistant(Options()) {}

PBCCommandAssistant::PBCCommandAssistant(const Options& options) : m_Options(options) {}

PBCCommandAssistant::~PBCCommandAssistant() { CancelWait(); }

int32_t PBCCommandAssistant::ResultOfAnswer(const QVariant& answer) {
  const QVariantMap dictionary = answer.toMap();
  auto it = dictionary.constFind(QLatin1String(kErrorCodeKey));
  if (it == dictionary.constEnd()) return 0;
  int32_t code = 0;
  if (!FacadeIntValue(it.value(), &code)) {
    LOG(LS_WARNING) << "PBCCommandAssistant: an ErrorCode that is not a number ("
                    << it.value().typeName() << ")";
    return kNoAnswer;
  }
  return code == kChannelRestoring ? kNoAnswer : code;
}

int32_t PBCCommandAssistant::Finish(const QString& name, const QVariantMap& arg, int32_t result) {
  m_Result = result;
  // Arguments may carry passwords: only their redacted text is logged.
  if (result != 0) {
    LOG(LS_INFO) << "PBCCommandAssistant: " << AssistantText(name) << " "
                 << FacadeLogText(arg).toStdString() << " answered " << result;
  }
  return result;
}

std::shared_ptr<PBCCommandAssistant::Completion> PBCCommandAssistant::BeginWait() {
  auto completion = std::make_shared<Completion>();
  std::lock_guard<std::mutex> lock(m_PendingLock);
  m_Pending.push_back(completion);
  return completion;
}

void PBCCommandAssistant::EndWait(const std::shared_ptr<Completion>& completion) {
  std::lock_guard<std::mutex> lock(m_PendingLock);
  m_Pending.erase(std::remove(m_Pending.begin(), m_Pending.end(), completion), m_Pending.end());
}

int32_t PBCCommandAssistant::Wait(const std::shared_ptr<Completion>& completion, double seconds,
                                  const char* what) {
  if (!RunLoopWaitUntil(false, [completion] { return completion->IsDone(); }, seconds) &&
      completion->Finish(kNoAnswer)) {
    LOG(LS_WARNING) << "PBCCommandAssistant: no answer to " << what << " within " << seconds
                    << " s";
  }
  EndWait(completion);
  return completion->Result();
}

void PBCCommandAssistant::CancelWait() {
  std::vector<std::shared_ptr<Completion>> pending;
  {
    std::lock_guard<std::mutex> lock(m_PendingLock);
    pending = m_Pending;
  }
  for (const auto& completion : pending) completion->Finish(kNoAnswer);
  m_Result = kNoAnswer;
}

size_t PBCCommandAssistant::PendingWaits() const {
  std::lock_guard<std::mutex> lock(m_PendingLock);
  return m_Pending.size();
}

int32_t PBCCommandAssistant::IssueTo(QVPBCAppleTranslator* target, const QString& cmd,
                                     const QVariantMap& arg, bool wait) {
  if (target == nullptr) return Finish(cmd, arg, kNoAnswer);
  m_Result = 0;
  std::shared_ptr<Completion> completion = wait ? BeginWait() : nullptr;
  TwoObjectSelector onReturn;
  if (completion != nullptr) {
    onReturn = [completion](const QVariant& answer, QVariant&) {
      completion->Finish(ResultOfAnswer(answer));
    };
  }
  if (!target->IssueCommand2Peer(cmd, arg, std::move(onReturn))) {
    if (completion != nullptr) EndWait(completion);
    return Finish(cmd, arg, kNoAnswer);
  }
  if (completion == nullptr) return Finish(cmd, arg, 0);
  const std::string what = AssistantText(cmd);
  return Finish(cmd, arg, Wait(completion, m_Options.noLimitWaitSeconds, what.c_str()));
}

int32_t PBCCommandAssistant::IssueTo(QVPBCAppleTranslator* target, const QString& cmd,
                                     const QVariantMap& arg, TwoObjectSelector eventSelector,
                                     bool wait) {
  if (target == nullptr) return Finish(cmd, arg, kNoAnswer);
  m_Result = 0;
  std::shared_ptr<Completion> completion = wait ? BeginWait() : nullptr;
  const QVariant info =
      QVariant::fromValue(std::make_shared<QVCallbackInfo>(std::move(eventSelector)));
  TwoObjectSelector onReturn = [completion](const QVariant& answer, QVariant& userData) {
    const auto callback = userData.value<std::shared_ptr<QVCallbackInfo>>();
    // A waited answer that comes after its wait ended reaches nobody.
    if (completion != nullptr && completion->IsDone()) return;
    if (callback != nullptr && callback->Selector()) {
      QVariant none;
      callback->Selector()(answer, none);
    }
    if (completion != nullptr) completion->Finish(ResultOfAnswer(answer));
  };
  if (!target->IssueCommand2Peer(cmd, arg, std::move(onReturn), info)) {
    if (completion != nullptr) EndWait(completion);
    return Finish(cmd, arg, kNoAnswer);
  }
  if (completion == nullptr) return Finish(cmd, arg, 0);
  const std::string what = AssistantText(cmd);
  return Finish(cmd, arg, Wait(completion, m_Options.noLimitWaitSeconds, what.c_str()));
}

int32_t PBCCommandAssistant::IssueJobTo(QVPBCAppleTranslator* target, const QString& jobName,
                                        const QVariantMap& arg,
                                        std::unique_ptr<QVJobApple>* newJob, bool wait) {
  return IssueJob(target, jobName, arg, newJob, wait, m_Options.noLimitWaitSeconds);
}

int32_t PBCCommandAssistant::IssueJobTo(QVPBCAppleTranslator* target, const QString& jobName,
                                        const QVariantMap& arg,
                                        std::unique_ptr<QVJobApple>* newJob, bool wait,
                                        int32_t timeoutSeconds) {
  return IssueJob(target, jobName, arg, newJob, wait, static_cast<double>(timeoutSeconds));
}

int32_t PBCCommandAssistant::IssueJob(QVPBCAppleTranslator* target, const QString& jobName,
                                      const QVariantMap& arg, std::unique_ptr<QVJobApple>* newJob,
                                      bool wait, double seconds) {
  if (target == nullptr) return Finish(jobName, arg, kNoAnswer);
  m_Result = 0;
  std::shared_ptr<Completion> completion = wait ? BeginWait() : nullptr;
  TwoObjectSelector onEvent;
  if (completion != nullptr) {
    onEvent = [completion](const QVariant& answer, QVariant&) {
      completion->Finish(ResultOfAnswer(answer));
    };
  }
  std::unique_ptr<QVJobApple> job = target->IssueJob2Peer(jobName, arg, std::move(onEvent));
  int32_t result = 0;
  if (job == nullptr) {
    if (completion != nullptr) EndWait(completion);
    result = kNoAnswer;
  } else if (completion != nullptr) {
    const std::string what = AssistantText(jobName);
    result = Wait(completion, seconds, what.c_str());
  }
  // The job goes with its handle unless it answered 0.
  if (result == 0 && newJob != nullptr) *newJob = std::move(job);
  return Finish(jobName, arg, result);
}
