/*
 * Three switches without state describe how an XMPP stream failed: a gloox disconnect reason
 * becomes a code, and the code becomes a log text or a domain state. The session passes codes on
 * as plain ints, so both lookups accept any int and answer values they don't list with an empty
 * text or -1.
 */
#include "jingle/XmppError.h"

#include "domain/QVLiveDomain.h"

namespace qvjingle {

XmppError XmppErrorFromConnection(gloox::ConnectionError reason) {
  switch (reason) {
    // Neither reason is a failure: the session emits SignalError only for other codes, so these
    // lead at most to SignalClosed.
    case gloox::ConnNoError:
    case gloox::ConnUserDisconnected:
      return kXmppErrorNone;
    case gloox::ConnParseError:
      return kXmppErrorXml;
    case gloox::ConnStreamVersionError:
      return kXmppErrorVersion;
    case gloox::ConnAuthenticationFailed:
      return kXmppErrorUnauthorized;
    case gloox::ConnTlsFailed:
    case gloox::ConnTlsNotAvailable:
      return kXmppErrorTls;
    case gloox::ConnNoSupportedAuth:
      return kXmppErrorAuth;
    case gloox::ConnNotConnected:
      return kXmppErrorConnectionClosed;
    case gloox::ConnStreamClosed:
      return kXmppErrorDocumentClosed;
    case gloox::ConnIoError:
    case gloox::ConnConnectionRefused:
    case gloox::ConnDnsError:
      return kXmppErrorSocketClosed;
    default:
      // ConnStreamError and whatever else gloox may report.
      return kXmppErrorStream;
  }
}

const char* XmppErrorText(int code) {
  switch (code) {
    case kXmppErrorXml:
      return ":XMPP Related Error Happened(ERROR_XMPP_XML).";
    case kXmppErrorStream:
      return ":XMPP Related Error Happened(ERROR_XMPP_STREAM).";
    case kXmppErrorVersion:
      return ":XMPP Related Error Happened(ERROR_XMPP_VERSION).";
    case kXmppErrorUnauthorized:
      return ":XMPP Related Error Happened(ERROR_XMPP_UNAUTHORIZED).";
    case kXmppErrorTls:
      return ":XMPP Related Error Happened(ERROR_XMPP_TLS).";
    case kXmppErrorAuth:
      return ":XMPP Related Error Happened(ERROR_XMPP_AUTH).";
    // No gloox reason maps to this code; the session raises it itself when binding the resource
    // fails.
    case kXmppErrorBind:
      return ":XMPP Related Error Happened(ERROR_XMPP_BIND).";
    case kXmppErrorConnectionClosed:
      return ":XMPP Related Error Happened(ERROR_XMPP_CONNECTION_CLOSED).";
    case kXmppErrorDocumentClosed:
      return ":XMPP Related Error Happened(ERROR_XMPP_DOCUMENT_CLOSED).";
    case kXmppErrorSocketClosed:
      return ":XMPP Related Error Happened(ERROR_XMPP_SOCKET_CLOSED).";
    case kXmppErrorNetworkTimeout:
      return ":XMPP Related Error Happened(ERROR_XMPP_NETWORK_TIMEOUT).";
    case kXmppErrorMissingUsername:
      return ":XMPP Related Error Happened(ERROR_XMPP_MISSING_USERNAME).";
    default:
      return "";
  }
}

// Only credential problems and the timeout have a state. For example, ConnAuthenticationFailed
// becomes kXmppErrorUnauthorized and then kQVDomainLoginFailed, while ConnTlsFailed becomes
// kXmppErrorTls and then -1.
int XmppErrorState(int code) {
  switch (code) {
    case kXmppErrorUnauthorized:
    case kXmppErrorAuth:
    case kXmppErrorMissingUsername:
      return kQVDomainLoginFailed;
    case kXmppErrorNetworkTimeout:
      return kQVDomainTimedOut;
    default:
      return -1;
  }
}

}  // namespace qvjingle
