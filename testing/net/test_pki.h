#pragma once
// Certificates made at test time with OpenSSL: a trusted test CA (written to
// a PEM bundle file the client is pointed at), server certificates it issues,
// and certificates from a second CA that nobody trusts.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace bw::testing {

struct TlsIdentity {
  std::shared_ptr<X509> certificate;
  std::shared_ptr<EVP_PKEY> key;
};

class TestPki {
 public:
  // Makes both CAs and writes the trusted one's bundle into a fresh temporary
  // directory, removed again by the destructor.
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // The PEM file holding the trusted CA only.
  const std::string& ca_bundle_path() const { return bundle_path_; }

  // A server certificate for `dns_name` (its subject alternative name).
  TlsIdentity issue(std::string_view dns_name) const;
  // The same, signed by the CA that the bundle does not hold.
  TlsIdentity issue_untrusted(std::string_view dns_name) const;

 private:
  TlsIdentity trusted_ca_;
  TlsIdentity untrusted_ca_;
  std::string directory_;
  std::string bundle_path_;
};

}  // namespace bw::testing
