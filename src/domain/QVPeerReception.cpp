/*
 * Keeps the domain pointer and gives receptions that answer no probes a default that clears the
 * out-parameters passed.
 */
#include "domain/QVPeerReception.h"

QVPeerReception::QVPeerReception(QVLiveDomain* domain) : m_Domain(domain) {}

QVPeerReception::~QVPeerReception() = default;

void QVPeerReception::AnswerProbe(QVPacketHeader& /*header*/, const uint8_t* /*body*/,
                                  int /*length*/, uint8_t** reply, int* replyLength) {
  if (reply) *reply = nullptr;
  if (replyLength) *replyLength = 0;
}
