// What a joiner previewer needs of the conference playback controller, narrowed to
// its five calls, so that tests can script the controller. The product's link goes
// through the controller translator of the current login (held weakly: once the
// login ends every call answers false, 0 or nothing) and its data service
// "PlayerService_DataService".
//
// Threading: calls on the main thread. Command returns reach their selectors on
// the controller's thread; data events reach the receiver's selector on the data
// service's threads.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

#include "app/DataHandlerApple.h"
#include "app/FacadeSelectors.h"

class QVPBCAppleTranslator;

class JoinerPreviewLink {
 public:
  virtual ~JoinerPreviewLink() = default;

  // A local command of the controller ("QV_PBC_CMD_..."); true when it was taken.
  virtual bool Command(const QString& name, const QVariantMap& argument,
                       TwoObjectSelector returnSelector) = 0;
  // A command to the peer within the message exchange |exchangeId|.
  virtual bool IssueCommand2Peer(const QString& name, const QVariantMap& argument,
                                 uint32_t exchangeId, TwoObjectSelector returnSelector) = 0;
  // A new receive ticket of the data service whose events reach |selector|; 0 when
  // the service or the ticket cannot be had.
  virtual uint32_t RegisterDataReceiver(DataHandlerApple::Selector selector) = 0;
  // Gives the ticket back. Returns once no event of it is being delivered, and none
  // is delivered afterwards.
  virtual void UnregisterDataReceiver(uint32_t ticket) = 0;
  // Leaves the message and the data exchange (an id of 0 is skipped); false when
  // the controller cannot be asked.
  virtual bool LeaveExchanges(uint32_t msgExchangeId, uint32_t dataExchangeId) = 0;
};

// The product's link over |pbc|.
std::shared_ptr<JoinerPreviewLink> MakeTranslatorPreviewLink(std::weak_ptr<QVPBCAppleTranslator> pbc);
