/*
 * Makes two unrelated self-signed CAs and a server certificate signed by the first, then writes
 * them as PEM files with the server's key. Each certificate is filled in, given its extensions and
 * signed last, with one success flag carried through the steps. The CA keys exist only during the
 * call and are not written out.
 */
#include "support/jingle/TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace jingletest {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Seven days, counted from the moment the certificate is made.
constexpr long kValiditySeconds = 7L * 24 * 3600;

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies what computed values need: "hash" is taken from the subject's public key,
  // "keyid" from the issuer's certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed whether or not adding worked.
  X509_EXTENSION_free(ext);
  return added;
}

// A certificate for |key| named |commonName|, issued by |issuer| (itself when null)
// and signed with |issuerKey|.
Cert MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                     bool isCa, const std::string& dnsName) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509* x = cert.get();
  BIGNUM* serial = BN_new();
  // At most 63 random bits keep the serial number positive and within eight bytes, and make a
  // repeat between runs unlikely.
  bool ok = serial != nullptr && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr;
  BN_free(serial);
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require. The start lies
  // an hour back to tolerate small clock differences.
  ok = ok && X509_set_version(x, 2) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds) != nullptr &&
       X509_set_pubkey(x, key) == 1 &&
       X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                  0) == 1;
  // A self-signed certificate is its own issuer, so its subject name must already be set when the
  // issuer name is copied from it.
  X509* signer = issuer != nullptr ? issuer : x;
  ok = ok && X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1;
  if (isCa) {
    ok = ok && AddExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Clients compare the host name with this entry: "example.test" gives "DNS:example.test", and
    // a host of another name does not match.
    const std::string san = "DNS:" + dnsName;
    ok = ok && AddExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(x, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(x, signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(x, signer, NID_subject_alt_name, san.c_str());
  }
  // The authority identifier is copied from the issuer's subject identifier, so the CA must have
  // been completed first. Signing comes last because the signature covers everything above;
  // X509_sign returns the signature's length, hence the test for more than zero.
  ok = ok && AddExtension(x, signer, NID_subject_key_identifier, "hash") &&
       (issuer == nullptr || AddExtension(x, signer, NID_authority_key_identifier, "keyid:always")) &&
       X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0;
  return ok ? std::move(cert) : nullptr;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  // The key is used only when no certificate is given. It is written without a cipher, so the
  // server can load it without a passphrase.
  const bool ok = cert != nullptr ? PEM_write_X509(file, cert) == 1
                                  : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0,
                                                         nullptr, nullptr) == 1;
  // fclose stands first so that the file is closed even after a failed write, and an error while
  // flushing counts as failure.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

bool WriteTestCertificates(const std::string& dir, const std::string& dnsName,
                           TestCertificateFiles* files, std::string* error) {
  Key caKey(EVP_EC_gen("P-256"));
  // Signs nothing but its own CA, so a client that trusts only that CA must reject the server's
  // certificate.
  Key otherKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !otherKey || !serverKey) {
    *error = "no EC key";
    return false;
  }
  Cert ca = MakeCertificate(caKey.get(), "QV Test CA", nullptr, nullptr, true, "");
  Cert other = MakeCertificate(otherKey.get(), "QV Other Test CA", nullptr, nullptr, true, "");
  Cert server = ca ? MakeCertificate(serverKey.get(), dnsName.c_str(), ca.get(), caKey.get(), false,
                                     dnsName)
                   : nullptr;
  if (!ca || !other || !server) {
    *error = "a certificate could not be made";
    return false;
  }
  // The paths are filled in before writing, so after a failure they may name files that do not
  // exist.
  files->caFile = dir + "/ca.crt";
  files->otherCaFile = dir + "/other-ca.crt";
  files->serverCertFile = dir + "/server.crt";
  files->serverKeyFile = dir + "/server.key";
  if (!WritePem(files->caFile, ca.get(), nullptr) ||
      !WritePem(files->otherCaFile, other.get(), nullptr) ||
      !WritePem(files->serverCertFile, server.get(), nullptr) ||
      !WritePem(files->serverKeyFile, nullptr, serverKey.get())) {
    *error = "a PEM file could not be written in " + dir;
    return false;
  }
  return true;
}

}  // namespace jingletest
