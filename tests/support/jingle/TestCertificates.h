// Certificates for the tests' XMPP server, made with OpenSSL at run time: a test
// CA, a server certificate that it issues for one DNS name, and a second CA that
// issues nothing (a client trusting only that one must refuse the server).
#pragma once

#include <string>

namespace jingletest {

struct TestCertificateFiles {
  std::string caFile;         // PEM certificate of the issuing CA
  std::string otherCaFile;    // PEM certificate of an unrelated CA
  std::string serverCertFile;
  std::string serverKeyFile;
};

// Writes the four PEM files into |dir| ("ca.crt", "other-ca.crt", "server.crt",
// "server.key"), the server's for |dnsName|. False (with the reason in *error)
// when any step fails.
bool WriteTestCertificates(const std::string& dir, const std::string& dnsName,
                           TestCertificateFiles* files, std::string* error);

}  // namespace jingletest
