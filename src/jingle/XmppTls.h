// TLS for the Jingle domain's XMPP client: gloox's encryption interface over
// OpenSSL with memory buffers. It stands in for gloox's own GnuTLS client, which
// never frees its credentials (the whole system trust store, megabytes, on every
// log-in) and always adds the system store to the CA files it is given.
//
// The server's certificate must chain to one of the CA files (the system's bundle
// when none is given) and be issued for the server name (the JID's domain), checked
// by OpenSSL as RFC 6125 asks. A certificate that fails does not end the handshake
// here: CertInfo.status reports why, and gloox asks its ConnectionListener
// (onTLSConnect) whether to go on. TLS 1.2 is the oldest version spoken. No channel
// binding is offered, so SCRAM is used without it.
//
// A TLS error after the handshake is reported as a failed handshake, the one way
// gloox has to end the stream for it.
//
// Threading: used only by its client, on the client's thread. Every call into gloox
// (its TLSHandler) may clean this object up; nothing of the session is touched
// after such a call has done so.
#pragma once

#include <gloox/tlsbase.h>

#include <cstdint>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace qvjingle {

class XmppTls : public gloox::TLSBase {
 public:
  // |server| is the name the certificate must be issued for; |caFiles| are PEM
  // files of the authorities to trust (empty: the system's bundle).
  XmppTls(gloox::TLSHandler* handler, const std::string& server,
          const std::vector<std::string>& caFiles);
  ~XmppTls() override;
  XmppTls(const XmppTls&) = delete;
  XmppTls& operator=(const XmppTls&) = delete;

  // Adds |cacerts| to the CA files and prepares a session; false when OpenSSL
  // cannot make one. Client certificates are not used.
  bool init(const std::string& clientKey, const std::string& clientCerts,
            const gloox::StringList& cacerts) override;
  bool encrypt(const std::string& data) override;
  // Takes all of |data|: its size, or -1 without a session.
  int decrypt(const std::string& data) override;
  void cleanup() override;
  bool handshake() override;
  // Adds the files (an empty list changes nothing).
  void setCACerts(const gloox::StringList& cacerts) override;
  void setClientCert(const std::string& clientKey, const std::string& clientCerts) override;

 private:
  bool Prepare();
  // Drives the handshake: false when it failed (reported) or the session went.
  bool Advance();
  void ReadPlain();
  // Hands what OpenSSL wrote to the connection; false when that ended the session.
  bool Flush();
  void FillCertInfo();
  // Reports a failed handshake (or a broken session) to gloox.
  void Fail(const char* what);

  std::vector<std::string> ca_files_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* network_in_ = nullptr;   // owned by ssl_
  BIO* network_out_ = nullptr;  // owned by ssl_
  // Counts cleanups: a call into gloox that changed it has ended the session.
  uint64_t generation_ = 0;
};

}  // namespace qvjingle
