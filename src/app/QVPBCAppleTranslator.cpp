/*
 * Carries facade calls to a playback controller that may already be gone. Each call that uses the
 * controller runs inside m_Link.With, and its result variable starts as false or null, so an ended
 * controller looks like a refusal. Arguments are converted to core values beforehand and answers
 * converted back. Receivers and delegate adapters the controller might still point at are not
 * deleted at once; they are queued with ReleaseWhenGone, and the constructor and destructor sweep
 * that queue.
 */
#include "app/QVPBCAppleTranslator.h"

#include <QByteArray>

#include <mutex>
#include <string>
#include <utility>

#include "app/DataServiceApple.h"
#include "app/FacadeLimits.h"
#include "app/PBCCommandReceiverApple.h"
#include "app/PBCJobEventReceiverApple.h"
#include "app/QVObjConversion.h"
#include "app/QVPBCGUIDelegateAppleWrapper.h"
#include "base/Logging.h"
#include "core/QVObj.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayerFeature.h"
#include "services/DataService.h"
#include "services/QVJob.h"
#include "services/QVJobApple.h"

namespace {

std::string TranslatorBytes(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// A return receiver handed to the controller deletes itself when the return comes.
// The controller's command service drops a return still pending when it ends
// without calling it: that receiver (and what its selector holds) is deleted once
// the controller is gone.
struct TranslatorPendingReturn {
  std::mutex mutex;
  PBCCommandReceiverApple* receiver = nullptr;  // guarded by mutex; null once called
};

// A one-shot receiver over |selector| (null without one) and, in *pending, its
// record for the release.
PBCCommandReceiverApple* TranslatorReturnReceiver(TwoObjectSelector selector,
                                                  const QVariant& userData,
                                                  std::shared_ptr<TranslatorPendingReturn>* pending) {
  // Without a selector *pending stays null, which TranslatorReleaseUnanswered takes as nothing to
  // release.
  if (!selector) return nullptr;
  auto record = std::make_shared<TranslatorPendingReturn>();
  auto* receiver = new PBCCommandReceiverApple(
      [record, selector = std::move(selector)](const QVariant& answer, QVariant& reply) {
        {
          // It deletes itself after this call.
          std::lock_guard<std::mutex> lock(record->mutex);
          // Cleared before the selector runs: from here the receiver deletes itself, and a release
          // that comes during the call must find null, or it would be deleted twice.
          record->receiver = nullptr;
        }
        selector(answer, reply);
      },
      userData);
  // Set without the lock because the receiver has not been handed to the controller yet, so no
  // other thread can reach the record.
  record->receiver = receiver;
  *pending = std::move(record);
  return receiver;
}

// Once the controller is gone, deletes the receiver unless its return came.
void TranslatorReleaseUnanswered(const QVPBCLink& link,
                                 std::shared_ptr<TranslatorPendingReturn> pending) {
  if (pending == nullptr) return;
  // Captures the record, not the receiver, because the receiver may already have deleted itself by
  // now.
  link.ReleaseWhenGone([pending = std::move(pending)] {
    PBCCommandReceiverApple* doomed = nullptr;
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      // Taken out under the lock but deleted after it, so destructors of what the selector holds
      // do not run with the mutex held.
      doomed = std::exchange(pending->receiver, nullptr);
    }
    delete doomed;
  });
}

}  // namespace

QVPBCAppleTranslator::QVPBCAppleTranslator(QVPlaybackController* pbc, QVPlayer* player)
    : m_Link(pbc, player) {
  // Adapters of controllers that ended meanwhile go now.
  QVPBCLink::SweepReleases(player);
}

QVPBCAppleTranslator::~QVPBCAppleTranslator() {
  if (m_pDelegateAppleWrapper != nullptr) {
    QVPBCGUIDelegateAppleWrapper* adapter = std::exchange(m_pDelegateAppleWrapper, nullptr);
    // Withdrawn from a controller that still runs, unless another translator's
    // adapter has replaced it there.
    m_Link.With([adapter](QVPlaybackController* controller) {
      // Two translators may serve one controller; clearing without this comparison would remove
      // the other one's delegate.
      if (controller->GetGUIDelegate() == adapter) controller->SetGUIDelegate(nullptr);
    });
    // Retired even when the controller was gone or had another delegate: the adapter still has to
    // be detached and its deletion queued.
    Retire(adapter);
  }
  m_ProviderMap.clear();
  QVPBCLink::SweepReleases(m_Link.player());
}

void* QVPBCAppleTranslator::GetHandle() const { return m_Link.controller(); }

bool QVPBCAppleTranslator::Command(const QString& name, const QVariantMap& argument,
                                   TwoObjectSelector returnSelector) {
  Map args = QVObjMapFromNSDictionary(argument);
  std::shared_ptr<TranslatorPendingReturn> pending;
  PBCCommandReceiverApple* receiver =
      TranslatorReturnReceiver(std::move(returnSelector), QVariant(), &pending);
  // Stays false both when the controller refuses and when it is gone, and in both cases the
  // receiver is still ours to delete.
  bool sent = false;
  m_Link.With([&](QVPlaybackController* controller) {
    sent = controller->Command(TranslatorBytes(name), args, receiver);
  });
  if (!sent) {
    delete receiver;  // a refused command never answers
    return false;
  }
  // The return may have come during Command and the receiver be gone, so only |pending| is used
  // from here on.
  TranslatorReleaseUnanswered(m_Link, std::move(pending));
  return true;
}

bool QVPBCAppleTranslator::IssueCommand2Peer(const QString& name, const QVariantMap& argument,
                                             TwoObjectSelector returnSelector,
                                             const QVariant& userData) {
  // Same as the overload below with exchange id 0.
  return IssueCommand2Peer(name, argument, 0, std::move(returnSelector), userData);
}

bool QVPBCAppleTranslator::IssueCommand2Peer(const QString& name, const QVariantMap& argument,
                                             uint32_t exchangeId, TwoObjectSelector returnSelector,
                                             const QVariant& userData) {
  Map args = QVObjMapFromNSDictionary(argument);
  std::shared_ptr<TranslatorPendingReturn> pending;
  PBCCommandReceiverApple* receiver =
      TranslatorReturnReceiver(std::move(returnSelector), userData, &pending);
  bool sent = false;
  m_Link.With([&](QVPlaybackController* controller) {
    sent = controller->IssueCommand2Peer(TranslatorBytes(name), args, receiver,
                                         static_cast<int>(exchangeId));
  });
  if (!sent) {
    // Also frees the user data and the selector the receiver holds.
    delete receiver;
    return false;
  }
  TranslatorReleaseUnanswered(m_Link, std::move(pending));
  return true;
}

std::unique_ptr<QVJobApple> QVPBCAppleTranslator::IssueJob2Peer(const QString& name,
                                                                const QVariantMap& argument,
                                                                TwoObjectSelector eventSelector,
                                                                const QVariant& userData) {
  Map args = QVObjMapFromNSDictionary(argument);
  // Made directly, without a pending record: this receiver is tied to the job through AttachJob
  // instead. A null selector means no receiver.
  PBCJobEventReceiverApple* receiver =
      eventSelector ? new PBCJobEventReceiverApple(std::move(eventSelector), userData) : nullptr;
  QVJob* job = nullptr;
  m_Link.With([&](QVPlaybackController* controller) {
    job = controller->IssueJob2Peer(TranslatorBytes(name), args, receiver);
  });
  if (job == nullptr) {
    delete receiver;  // no job: nothing will call it
    return nullptr;
  }
  auto facade = std::make_unique<QVJobApple>(job);
  if (receiver != nullptr) {
    // The link has to be fetched before AttachJob, after which the receiver may no longer exist.
    facade->SetEventReceiverLink(receiver->GetLink());
    receiver->AttachJob(job);  // may delete the receiver
  }
  return facade;
}

// Installs the new adapter first and retires the former one after, so the controller has been
// switched over before the old adapter is detached. With A installed and B accepted, A is retired
// and B becomes the member. A null delegate passes a null adapter, which clears the delegate. If
// the controller refuses, the former adapter is retired all the same and the member ends null.
bool QVPBCAppleTranslator::SetGUIDelegate(QVPBCGUIDelegateApple* delegate) {
  QVPBCGUIDelegateAppleWrapper* adapter =
      delegate != nullptr ? new QVPBCGUIDelegateAppleWrapper(delegate) : nullptr;
  bool accepted = false;
  const bool live = m_Link.With([&](QVPlaybackController* controller) {
    accepted = controller->SetGUIDelegate(adapter);
  });
  // The former adapter stays in the member here; the destructor retires it.
  if (!live) {
    delete adapter;  // never given to the controller
    return false;
  }
  QVPBCGUIDelegateAppleWrapper* former = std::exchange(m_pDelegateAppleWrapper, nullptr);
  if (former != nullptr) Retire(former);
  if (accepted) {
    m_pDelegateAppleWrapper = adapter;
  } else if (adapter != nullptr) {
    // Refused; the controller may have kept it all the same.
    Retire(adapter);
  }
  return accepted;
}

// Cuts the adapter off from its delegate at once, but leaves the object alive until the controller
// is gone, since the controller may still hold its address. Running past the wait only logs a
// warning; the deletion is queued either way.
void QVPBCAppleTranslator::Retire(QVPBCGUIDelegateAppleWrapper* adapter) {
  if (!adapter->Detach(kFacadeDetachWaitMs)) {
    LOG(LS_WARNING) << "SetGUIDelegate: a delegate call still runs after " << kFacadeDetachWaitMs
                    << " ms";
  }
  m_Link.ReleaseWhenGone([adapter] { delete adapter; });
}

// The pointer handed out belongs to m_ProviderMap: it lasts as long as this translator, and the
// caller must not delete it. Repeated calls for a name get the same wrapper, without asking the
// controller again.
bool QVPBCAppleTranslator::GetServiceProvider(const QString& name, DataServiceApple** provider) {
  auto cached = m_ProviderMap.find(name);
  if (cached != m_ProviderMap.end()) {
    if (provider != nullptr) *provider = cached->second.get();
    return true;
  }
  // The controller returns an untyped pointer, and the cast to DataService below is right only for
  // this name, so others are turned away before the lookup.
  if (name != QLatin1String(kPlayerServiceDataServiceName)) {
    LOG(LS_WARNING) << "GetServiceProvider: " << TranslatorBytes(name)
                    << " is not a data service; not wrapped";
    return false;
  }
  void* service = nullptr;
  bool found = false;
  m_Link.With([&](QVPlaybackController* controller) {
    found = controller->GetServiceProvider(TranslatorBytes(name), &service);
  });
  // A failure is not cached, so a later call asks the controller again.
  if (!found || service == nullptr) return false;
  auto wrapper = std::make_unique<DataServiceApple>(static_cast<DataService*>(service), m_Link);
  DataServiceApple* kept = wrapper.get();
  m_ProviderMap.emplace(name, std::move(wrapper));
  if (provider != nullptr) *provider = kept;
  return true;
}

bool QVPBCAppleTranslator::LeaveExchanges(uint32_t msgExchangeId, uint32_t dataExchangeId) {
  bool asked = false;
  m_Link.With([&](QVPlaybackController* controller) {
    asked = controller->LeaveExchanges(msgExchangeId, dataExchangeId);
  });
  return asked;
}

bool QVPBCAppleTranslator::GetProperty(const QString& name, QVariant* value) {
  QVObj out;
  bool found = false;
  m_Link.With([&](QVPlaybackController* controller) {
    found = controller->GetProperty(TranslatorBytes(name), out);
  });
  // Converted after With has returned, from the local copy; *value is left as it was when the
  // property is not found.
  if (found && value != nullptr) *value = NSObjectFromQVObj(out);
  return found;
}

void* QVPBCAppleTranslator::GetFeature(const QString& name) {
  bool runs = false;
  m_Link.With([&](QVPlaybackController* controller) {
    runs = controller->GetFeatureByName(TranslatorBytes(name)) != nullptr;
  });
  if (runs) LOG(LS_ERROR) << "Get feature translator failed!!!";
  return nullptr;
}
