/*
 * Runs a TLS client session without touching a socket: received ciphertext goes into one memory
 * buffer for OpenSSL to read, and what OpenSSL leaves in the other goes to gloox for sending. The
 * handshake call starts the exchange and decrypt carries it on with each piece of input until
 * m_secure is set; from then on encrypt and decrypt move application data. A callback into gloox
 * may free the session, so loops and callers compare generation_ before and after it.
 */
#include "jingle/XmppTls.h"

#include <gloox/tlshandler.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "base/Logging.h"

namespace qvjingle {
namespace {

// A TLS record holds at most 16 KiB of plaintext, so one read can take a whole record. Longer
// output goes out in rounds: 40,000 pending bytes leave Flush as 16,384, 16,384 and 7,232.
constexpr int kChunkBytes = 16 * 1024;

// Reports the oldest entry of OpenSSL's error queue and empties the rest, so that a later failure
// is not logged with a stale reason.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no detail";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// The session accepts CertOk alone, so a result not listed here must end as CertInvalid, never as
// CertOk.
int CertStatusOf(long verify) {
  switch (verify) {
    case X509_V_OK:
      return gloox::CertOk;
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return gloox::CertWrongPeer;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return gloox::CertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return gloox::CertNotActive;
    case X509_V_ERR_CERT_REVOKED:
      return gloox::CertRevoked;
    case X509_V_ERR_INVALID_CA:
      return gloox::CertSignerNotCa;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return gloox::CertInvalid | gloox::CertSignerUnknown;
    default:
      return gloox::CertInvalid;
  }
}

// Certificate times are in UTC, hence timegm; mktime would shift them by the local zone. A missing
// or unreadable time gives -1, as in a blank CertInfo.
int UnixTime(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return -1;
  return static_cast<int>(timegm(&parts));
}

std::string NameText(const X509_NAME* name) {
  char text[256] = {};
  if (name != nullptr) X509_NAME_oneline(name, text, sizeof(text));
  return text;
}

}  // namespace

XmppTls::XmppTls(gloox::TLSHandler* handler, const std::string& server,
                 const std::vector<std::string>& caFiles)
    : TLSBase(handler, server), ca_files_(caFiles) {
  // A handshake that fails before FillCertInfo has run is reported with this record, so its status
  // is CertInvalid.
  m_certInfo = gloox::CertInfo{gloox::CertInvalid, false, "", "", -1, -1, "", "", "", ""};
}

XmppTls::~XmppTls() { cleanup(); }

// The files are only read when Prepare builds a context, so names added while a session exists
// wait for the next cleanup and Prepare.
void XmppTls::setCACerts(const gloox::StringList& cacerts) {
  ca_files_.insert(ca_files_.end(), cacerts.begin(), cacerts.end());
}

void XmppTls::setClientCert(const std::string& /*clientKey*/, const std::string& /*clientCerts*/) {}

bool XmppTls::init(const std::string& /*clientKey*/, const std::string& /*clientCerts*/,
                   const gloox::StringList& cacerts) {
  setCACerts(cacerts);
  return Prepare();
}

// Does nothing when a session exists, so init can build it early and handshake can call this
// again. After a cleanup, the same call in handshake builds a new one.
bool XmppTls::Prepare() {
  if (ssl_ != nullptr) return true;
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) {
    LOG(LS_ERROR) << "Prepare: no TLS context: " << OpenSslError();
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // Verified all the same; the result goes to gloox's listener (see the header).
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
  if (ca_files_.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) {
      LOG(LS_ERROR) << "Prepare: the system's CA bundle did not load: " << OpenSslError();
    }
  }
  // A file that does not load is logged and skipped. The handshake still runs, and a certificate
  // that depended on that file then fails verification.
  for (const std::string& file : ca_files_) {
    if (SSL_CTX_load_verify_locations(ctx_, file.c_str(), nullptr) != 1) {
      LOG(LS_ERROR) << "Prepare: the CA file " << file << " did not load: " << OpenSslError();
    }
  }
  ssl_ = SSL_new(ctx_);
  network_in_ = BIO_new(BIO_s_mem());
  network_out_ = BIO_new(BIO_s_mem());
  if (ssl_ == nullptr || network_in_ == nullptr || network_out_ == nullptr) {
    LOG(LS_ERROR) << "Prepare: no TLS session: " << OpenSslError();
    if (ssl_ == nullptr) {
      BIO_free(network_in_);
      BIO_free(network_out_);
    }
    network_in_ = network_out_ = nullptr;
    cleanup();
    return false;
  }
  // OpenSSL reads from the first buffer and writes to the second; swapped, it would read its own
  // output.
  SSL_set_bio(ssl_, network_in_, network_out_);
  SSL_set_tlsext_host_name(ssl_, m_server.c_str());
  // Without this name a valid chain issued for another host would verify; with it such a
  // certificate ends as X509_V_ERR_HOSTNAME_MISMATCH. The call before it only tells the server
  // which name is wanted.
  SSL_set1_host(ssl_, m_server.c_str());
  SSL_set_connect_state(ssl_);
  m_valid = true;
  return true;
}

// Can run repeatedly: the pointers are reset once freed, so a second run merely raises the
// counter.
void XmppTls::cleanup() {
  ++generation_;
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees both buffers
  ssl_ = nullptr;
  network_in_ = network_out_ = nullptr;
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
  m_secure = false;
  m_valid = false;
}

// True means the handshake is under way, not finished; its outcome arrives through
// handleHandshakeResult.
bool XmppTls::handshake() {
  if (!Prepare()) return false;
  return Advance();
}

bool XmppTls::Advance() {
  const int result = SSL_do_handshake(ssl_);
  // Read the error before Flush, whose callbacks may make other OpenSSL calls and disturb it.
  const int error = SSL_get_error(ssl_, result);
  // Even a finished or failed step can leave bytes to send, such as the client's last handshake
  // message or an alert, so they go out before the result is judged.
  if (!Flush()) return false;
  if (result == 1) {
    // Set before the callback because gloox may send from within it, and encrypt refuses until
    // this is true.
    m_secure = true;
    FillCertInfo();
    const uint64_t generation = generation_;
    m_handler->handleHandshakeResult(this, true, m_certInfo);
    // Testing ssl_ would not do: a cleanup followed by a new Prepare leaves it non-null, but the
    // counter has moved.
    return generation == generation_;
  }
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
  Fail("handshake");
  return false;
}

int XmppTls::decrypt(const std::string& data) {
  if (ssl_ == nullptr) return -1;
  if (!data.empty()) BIO_write(network_in_, data.data(), static_cast<int>(data.size()));
  if (!m_secure && !Advance()) return static_cast<int>(data.size());
  // The bytes that complete the handshake may already be followed by application data. Reading at
  // once keeps it from waiting in the buffer until more input arrives.
  if (ssl_ != nullptr && m_secure) ReadPlain();
  return static_cast<int>(data.size());
}

// One piece of input may hold several records, so this reads until OpenSSL asks for more. Reading
// can also produce output, which is why Flush runs before the error is judged.
void XmppTls::ReadPlain() {
  char buffer[kChunkBytes];
  while (ssl_ != nullptr) {
    const int read = SSL_read(ssl_, buffer, sizeof(buffer));
    if (read > 0) {
      const uint64_t generation = generation_;
      m_handler->handleDecryptedData(this, std::string(buffer, static_cast<size_t>(read)));
      if (generation != generation_) return;
      continue;
    }
    const int error = SSL_get_error(ssl_, read);
    if (!Flush()) return;
    // More is needed, or the server closed TLS (the socket's end follows).
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_ZERO_RETURN) return;
    Fail("read");
    return;
  }
}

bool XmppTls::encrypt(const std::string& data) {
  if (ssl_ == nullptr || !m_secure) return false;
  // SSL_write gives no positive count for zero bytes, which the test below would take for a
  // failure.
  if (data.empty()) return true;
  if (SSL_write(ssl_, data.data(), static_cast<int>(data.size())) <= 0) {
    Fail("write");
    return false;
  }
  return Flush();
}

bool XmppTls::Flush() {
  char buffer[kChunkBytes];
  while (ssl_ != nullptr && BIO_ctrl_pending(network_out_) > 0) {
    const int read = BIO_read(network_out_, buffer, sizeof(buffer));
    if (read <= 0) break;
    const uint64_t generation = generation_;
    m_handler->handleEncryptedData(this, std::string(buffer, static_cast<size_t>(read)));
    if (generation != generation_) return false;
  }
  return ssl_ != nullptr;
}

void XmppTls::FillCertInfo() {
  gloox::CertInfo info{gloox::CertInvalid, false, "", "", -1, -1, "", "", "", ""};
  // The verify result is also X509_V_OK when the peer sent no certificate, so it is consulted only
  // when there is one; otherwise the status stays CertInvalid. This call adds a reference,
  // released by X509_free below.
  X509* peer = SSL_get1_peer_certificate(ssl_);
  if (peer != nullptr) {
    const long verify = SSL_get_verify_result(ssl_);
    info.status = CertStatusOf(verify);
    info.chain = verify == X509_V_OK;
    info.issuer = NameText(X509_get_issuer_name(peer));
    info.server = NameText(X509_get_subject_name(peer));
    info.date_from = UnixTime(X509_get0_notBefore(peer));
    info.date_to = UnixTime(X509_get0_notAfter(peer));
    X509_free(peer);
  }
  info.protocol = SSL_get_version(ssl_);
  info.cipher = SSL_get_cipher_name(ssl_);
  m_certInfo = info;
}

// Clears m_secure first, so an encrypt from within the callback is refused. The callback may free
// the session, so callers return straight afterwards.
void XmppTls::Fail(const char* what) {
  LOG(LS_ERROR) << "XmppTls: the TLS " << what << " failed: " << OpenSslError();
  m_secure = false;
  m_handler->handleHandshakeResult(this, false, m_certInfo);
}

}  // namespace qvjingle
