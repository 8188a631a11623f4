/*
 * Opens and closes tickets on the data service through the controller link and keeps one handler
 * per ticket number. Opening makes the handler first, gives its raw pointer to the service and
 * then passes ownership to Keep. Closing asks the service first and lets go of the handler
 * afterwards. Where the service may still hold the pointer, Release leaves the deletion to the
 * link.
 */
#include "app/DataServiceApple.h"

#include <utility>
#include <vector>

#include "player/QVPlaybackController.h"
#include "services/DataService.h"

DataServiceApple::DataServiceApple(DataService* service, const QVPBCLink& link)
    : m_Service(service), m_Link(link) {}

DataServiceApple::~DataServiceApple() {
  // Close erases from the map, so the tickets are copied first; closing while iterating would
  // invalidate the iterator.
  std::vector<std::pair<uint32_t, bool>> tickets;
  for (const auto& entry : m_DataHandlerMap) tickets.emplace_back(entry.first, entry.second.send);
  for (const auto& ticket : tickets) Close(ticket.first, ticket.second);
}

uint32_t DataServiceApple::Keep(uint32_t ticket, bool send,
                                std::unique_ptr<DataHandlerApple> handler) {
  if (ticket == 0) return 0;  // refused: the handler goes unused
  auto it = m_DataHandlerMap.find(ticket);
  if (it != m_DataHandlerMap.end()) {
    // The number was handed out again, so its former ticket was closed elsewhere.
    Release(std::move(it->second.handler));
    // Emplace leaves an existing key alone, so without this erase the new handler would be
    // destroyed while the service holds its pointer.
    m_DataHandlerMap.erase(it);
  }
  m_DataHandlerMap.emplace(ticket, Entry{send, std::move(handler)});
  return ticket;
}

uint32_t DataServiceApple::GetTransportAdmission(DataHandlerApple::Selector selector) {
  auto handler = std::make_unique<DataHandlerApple>(std::move(selector));
  // Stays 0 when the controller is gone and the lambda does not run; Keep then treats it like a
  // refusal and the handler is freed.
  uint32_t ticket = 0;
  m_Link.With([&](QVPlaybackController*) { ticket = m_Service->OpenSendTicket(handler.get()); });
  return Keep(ticket, true, std::move(handler));
}

uint32_t DataServiceApple::GetTransportAdmission(uint32_t peerTicket,
                                                 DataHandlerApple::Selector selector,
                                                 uint32_t exchangeId) {
  auto handler = std::make_unique<DataHandlerApple>(std::move(selector));
  uint32_t ticket = 0;
  m_Link.With([&](QVPlaybackController*) {
    ticket = m_Service->OpenSendTicket(peerTicket, handler.get(), exchangeId);
  });
  return Keep(ticket, true, std::move(handler));
}

bool DataServiceApple::SetReceiverTicket(uint32_t ticket, uint32_t peerTicket) {
  // False therefore covers both a refusal by the service and a controller that is gone.
  bool set = false;
  m_Link.With([&](QVPlaybackController*) { set = m_Service->SetRemoteTicket(ticket, peerTicket); });
  return set;
}

void DataServiceApple::ReturnTransportAdmission(uint32_t ticket) { Close(ticket, true); }

uint32_t DataServiceApple::RegisterDataReceiver(uint32_t wanted,
                                                DataHandlerApple::Selector selector) {
  auto handler = std::make_unique<DataHandlerApple>(std::move(selector));
  uint32_t ticket = 0;
  m_Link.With(
      [&](QVPlaybackController*) { ticket = m_Service->OpenReceiveTicket(wanted, handler.get()); });
  // The false marks a receive ticket, so UnregisterDataReceiver releases this handler and
  // ReturnTransportAdmission does not.
  return Keep(ticket, false, std::move(handler));
}

void DataServiceApple::UnregisterDataReceiver(uint32_t ticket) { Close(ticket, false); }

bool DataServiceApple::CanSendData() {
  bool can = false;
  m_Link.With([&](QVPlaybackController*) { can = m_Service->CanSend(); });
  return can;
}

bool DataServiceApple::CanReceiveData() {
  bool can = false;
  m_Link.With([&](QVPlaybackController*) { can = m_Service->CanReceive(); });
  return can;
}

// Both kinds share one map, so the kind must match before a handler is dropped. With 5 kept as a
// send ticket, Close(5, false) still asks the service to close receive ticket 5 but leaves the
// handler in place.
void DataServiceApple::Close(uint32_t ticket, bool send) {
  // The service is asked even for a ticket this wrapper never opened.
  const bool closed = m_Link.With([&](QVPlaybackController*) {
    if (send) {
      m_Service->CloseSendTicket(ticket);
    } else {
      m_Service->CloseReceiveTicket(ticket);
    }
  });
  auto it = m_DataHandlerMap.find(ticket);
  // A ticket of the other kind stays open, and so does its handler.
  if (it == m_DataHandlerMap.end() || it->second.send != send) return;
  // Moved out first, because the erase would otherwise destroy the handler, possibly in the middle
  // of its own event.
  std::unique_ptr<DataHandlerApple> handler = std::move(it->second.handler);
  m_DataHandlerMap.erase(it);
  // Deleting at scope end needs both conditions: the service was really asked to close, and this
  // thread is not inside the handler's event, where deletion would destroy the selector being
  // executed.
  if (closed && !handler->IsCallingThreadInside()) return;  // no call of it runs or follows
  Release(std::move(handler));
}

void DataServiceApple::Release(std::unique_ptr<DataHandlerApple> handler) {
  if (handler == nullptr) return;
  // From here the callback is the only owner; the handler lives until the link runs it.
  DataHandlerApple* doomed = handler.release();
  m_Link.ReleaseWhenGone([doomed] { delete doomed; });
}
