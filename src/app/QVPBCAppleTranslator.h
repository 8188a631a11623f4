// The facade's face of one running playback controller: issues its GUI commands,
// sends commands and jobs to the peer, installs a GUI delegate, reads its
// properties and reaches its data service. Dictionaries cross as Maps (see
// QVObjConversion.h); each expected answer reaches a selector through a one-shot
// receiver (PBCCommandReceiverApple, PBCJobEventReceiverApple).
//
// Every call enters the controller through the player's live set (QVPBCLink): once
// the player has taken the controller down, calls answer false (a job: null, a
// property: false) and nothing is sent. A receiver the controller refuses is
// deleted at once, with its user data.
//
// GUI delegate: SetGUIDelegate installs an adapter over the facade object (null
// removes it). An adapter that is replaced, removed, refused or outlived by the
// translator is detached at once (no call reaches its facade object afterwards, and
// the detach returns once no call into it runs) and is itself released once its
// controller can no longer call it.
//
// Ownership: the controller is not owned (the player's). The translator owns its
// adapters and the data-service wrappers it caches.
//
// Threading: the main thread. Receivers and the delegate adapter are called on the
// threads that deliver the answers and the statuses.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <map>
#include <memory>

#include "app/FacadeSelectors.h"
#include "app/QVPBCLink.h"

class DataServiceApple;
class QVJobApple;
class QVPBCGUIDelegateApple;
class QVPBCGUIDelegateAppleWrapper;
class QVPlaybackController;
class QVPlayer;

inline constexpr char kPlayerServiceDataServiceName[] = "PlayerService_DataService";

class QVPBCAppleTranslator {
 public:
  // |player| runs |pbc| (its live set decides whether calls may reach it).
  QVPBCAppleTranslator(QVPlaybackController* pbc, QVPlayer* player);
  ~QVPBCAppleTranslator();
  QVPBCAppleTranslator(const QVPBCAppleTranslator&) = delete;
  QVPBCAppleTranslator& operator=(const QVPBCAppleTranslator&) = delete;

  // The controller pointer, compared with the handle of OnPBCStatusChanged.
  void* GetHandle() const;
  const QVPBCLink& Link() const { return m_Link; }

  // A GUI command ("QV_PBC_CMD_..."); the return reaches |returnSelector| (none when
  // empty). The controller's answer.
  bool Command(const QString& name, const QVariantMap& argument, TwoObjectSelector returnSelector);
  // A command to the peer (exchange id 0: none); with |userData| the selector gets it
  // as its second object.
  bool IssueCommand2Peer(const QString& name, const QVariantMap& argument,
                         TwoObjectSelector returnSelector, const QVariant& userData = QVariant());
  bool IssueCommand2Peer(const QString& name, const QVariantMap& argument, uint32_t exchangeId,
                         TwoObjectSelector returnSelector, const QVariant& userData = QVariant());
  // A job to the peer; its first event reaches |eventSelector|. The job's handle
  // (the caller's), or null when no job was made.
  std::unique_ptr<QVJobApple> IssueJob2Peer(const QString& name, const QVariantMap& argument,
                                            TwoObjectSelector eventSelector,
                                            const QVariant& userData = QVariant());
  bool SetGUIDelegate(QVPBCGUIDelegateApple* delegate);
  // "PlayerService_DataService": the controller's data service, wrapped once and
  // cached (the same wrapper every time). Other names answer false: only a data
  // service can be wrapped as one.
  bool GetServiceProvider(const QString& name, DataServiceApple** provider);
  // Joiner previews: asks a conference controller to leave the message exchange
  // |msgExchangeId| and the data exchange |dataExchangeId| (posted to its thread;
  // an id of 0 is skipped, and so is one it has not joined). False when the
  // controller is gone or is not a conference controller.
  bool LeaveExchanges(uint32_t msgExchangeId, uint32_t dataExchangeId);
  // True with *value set to the converted property; false (untouched) otherwise.
  bool GetProperty(const QString& name, QVariant* value);
  // No feature translators exist in this system: logs "Get feature translator
  // failed!!!" for a feature the controller runs and answers null.
  void* GetFeature(const QString& name);

 private:
  // Detaches |adapter| and releases it once the controller cannot call it.
  void Retire(QVPBCGUIDelegateAppleWrapper* adapter);

  const QVPBCLink m_Link;
  QVPBCGUIDelegateAppleWrapper* m_pDelegateAppleWrapper = nullptr;
  std::map<QString, std::unique_ptr<DataServiceApple>> m_ProviderMap;
};
