/*
 * Builds a self-signed P-256 certificate in memory with OpenSSL and returns it and its private key
 * as PEM text. The host list becomes the subject alternative names; the certificate is then filled
 * in, given its extensions, signed and finally written out through memory buffers. Smart pointers
 * own the key and the certificate, and a counter shared by all calls supplies the serial numbers.
 */
#include "test_certificate.h"

#include <arpa/inet.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace nimbrel::testing {
namespace {

// Only bare numeric addresses match, so "[::1]" with brackets would count as a DNS name. The 16
// bytes hold the larger of the two results, an IPv6 address.
bool is_address(const std::string& host) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// "IP:127.0.0.1,DNS:localhost"
std::string subject_alt_names(const std::vector<std::string>& hosts) {
  std::string out;
  for (const auto& host : hosts) {
    if (!out.empty()) out += ',';
    out += (is_address(host) ? "IP:" : "DNS:") + host;
  }
  return out;
}

template <typename Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  write(bio.get());
  char* data = nullptr;
  // The pointer refers to memory owned by the BIO and has no terminating null, so the text is
  // copied by length before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificate make_test_certificate(const std::vector<std::string>& hosts) {
  if (hosts.empty()) throw std::invalid_argument("a test certificate needs a host name");
  const std::string names = subject_alt_names(hosts);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // Certificates share subject and issuer, so a trust store holding several tells them apart by serial.
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Starting one hour in the past tolerates a small clock difference.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("nimbrel test"), -1, -1,
                             0);
  // The issuer is a copy of the subject, so the subject must be complete by now.
  X509_set_issuer_name(cert.get(), name);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {{NID_subject_alt_name, names.c_str()},
                                                    {NID_basic_constraints, "critical,CA:TRUE"},
                                                    {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                                                    {NID_ext_key_usage, "serverAuth"}};
  for (auto [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error(std::string("bad certificate extension: ") + value);
    // The certificate stores its own copy, so this one still has to be freed.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    throw std::runtime_error("signing the test certificate failed");

  return {pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); }),
          pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); })};
}

}  // namespace nimbrel::testing
