// Throwaway TLS identities for loopback servers.
#pragma once

#include <string>
#include <vector>

namespace nimbrel::testing {

struct TestCertificate {
  std::string key_pem;
  std::string cert_pem;
};

// A self-signed certificate, its own CA, valid for the given host names and addresses
// (e.g. {"127.0.0.1", "localhost"}); every call makes a new key.
TestCertificate make_test_certificate(const std::vector<std::string>& hosts);

}  // namespace nimbrel::testing
