// The Jingle domain's XMPP error codes, what each is logged as and which domain
// state it reports, and how gloox's connection errors map onto them.
#pragma once

#include <gloox/gloox.h>

namespace qvjingle {

enum XmppError : int {
  kXmppErrorNone = 0,
  kXmppErrorXml = 1,
  kXmppErrorStream = 2,
  kXmppErrorVersion = 3,
  kXmppErrorUnauthorized = 4,
  kXmppErrorTls = 5,
  kXmppErrorAuth = 6,
  kXmppErrorBind = 7,
  kXmppErrorConnectionClosed = 8,
  kXmppErrorDocumentClosed = 9,
  kXmppErrorSocketClosed = 10,
  kXmppErrorNetworkTimeout = 11,
  kXmppErrorMissingUsername = 12,
};

// The code of a gloox disconnect reason; none for our own disconnect
// (ConnUserDisconnected) and for ConnNoError.
XmppError XmppErrorFromConnection(gloox::ConnectionError reason);

// The logged text of a code (":XMPP Related Error Happened(ERROR_XMPP_XML)." ...);
// empty for none or an unknown code.
const char* XmppErrorText(int code);

// The domain state a code reports (4 or 5), or -1 when it reports none.
int XmppErrorState(int code);

}  // namespace qvjingle
