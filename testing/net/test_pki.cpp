/*
 * Builds X.509 certificates with fresh P-256 keys for TLS tests. The constructor makes two
 * self-signed CAs with the same routine that later signs server certificates, and writes just the
 * first to the bundle file. A client that trusts only this bundle can therefore verify
 * certificates from one CA and not from the other. The directory lasts as long as the object,
 * while issued identities share ownership of their OpenSSL objects and may outlive it.
 */
#include "testing/net/test_pki.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace bw::testing {
namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

std::shared_ptr<EVP_PKEY> make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  require(key != nullptr, "key generation");
  return {key, EVP_PKEY_free};
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names both certificates because the values refer to them: `hash` digests the
  // subject's key, and `keyid` copies the identifier of the issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "extension");
  require(X509_add_ext(cert, ext, -1) == 1, "add extension");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// Signs `subject_key` into a certificate; a null issuer makes it self-signed.
TlsIdentity make_certificate(const std::string& common_name, const std::string& dns_name,
                             const TlsIdentity* issuer, bool ca) {
  // Shared by all certificates of the process, so that two from the same issuer do not carry the
  // same serial number.
  static long serial = 1;
  TlsIdentity identity;
  identity.key = make_key();
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  require(cert != nullptr, "certificate");
  X509* c = cert.get();
  // Versions count from zero: 2 means v3, the version that allows extensions.
  require(X509_set_version(c, 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  // Validity starts an hour ago, so a clock that runs slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 2L * 86400);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // A self-signed certificate is its own issuer, so its subject name has to be set before it is
  // copied as the issuer name.
  X509* issuer_cert = issuer != nullptr ? issuer->certificate.get() : c;
  require(X509_set_issuer_name(c, X509_get_subject_name(issuer_cert)) == 1, "issuer");
  require(X509_set_pubkey(c, identity.key.get()) == 1, "public key");
  // This needs the public key set just before, since the identifier is computed from it.
  add_extension(c, issuer_cert, NID_subject_key_identifier, "hash");
  if (ca) {
    add_extension(c, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // With `always`, this fails unless the issuer has a subject key identifier, which the CAs made
    // here do.
    add_extension(c, issuer_cert, NID_authority_key_identifier, "keyid:always");
    add_extension(c, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, issuer_cert, NID_key_usage, "critical,digitalSignature");
    add_extension(c, issuer_cert, NID_ext_key_usage, "serverAuth");
    add_extension(c, issuer_cert, NID_subject_alt_name, ("DNS:" + dns_name).c_str());
  }
  EVP_PKEY* signing_key = issuer != nullptr ? issuer->key.get() : identity.key.get();
  // Signing comes last because the signature covers the fields and extensions set above.
  require(X509_sign(c, signing_key, EVP_sha256()) > 0, "signature");
  identity.certificate = std::move(cert);
  return identity;
}

}  // namespace

TestPki::TestPki() {
  trusted_ca_ = make_certificate("Brackenway Test CA", "", nullptr, true);
  untrusted_ca_ = make_certificate("Untrusted Test CA", "", nullptr, true);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/bw-test-pki-XXXXXX";
  // mkdtemp replaces the X characters in place, so `pattern` holds the real path only after this
  // call.
  require(mkdtemp(pattern.data()) != nullptr, "temporary directory");
  directory_ = pattern;
  bundle_path_ = directory_ + "/ca.pem";
  FILE* file = std::fopen(bundle_path_.c_str(), "wbe");
  require(file != nullptr, "bundle file");
  const bool written = PEM_write_X509(file, trusted_ca_.certificate.get()) == 1;
  std::fclose(file);
  // Checked after the close, so that a failed write does not leak the file handle.
  require(written, "bundle write");
}

TestPki::~TestPki() {
  // rmdir removes only an empty directory, so the bundle has to go first.
  std::remove(bundle_path_.c_str());
  rmdir(directory_.c_str());
}

TlsIdentity TestPki::issue(std::string_view dns_name) const {
  return make_certificate(std::string(dns_name), std::string(dns_name), &trusted_ca_, false);
}

TlsIdentity TestPki::issue_untrusted(std::string_view dns_name) const {
  return make_certificate(std::string(dns_name), std::string(dns_name), &untrusted_ca_, false);
}

}  // namespace bw::testing
