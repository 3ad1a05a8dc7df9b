// The installation identity document. The input is the clear document: it is
// protected with a key made for this run (in a temporary directory removed
// at exit), then loaded as a stored document would be. An accepted document
// written again loads as the same key and session.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/util/random.h"
#include "fuzz/fuzz_check.h"
#include "platform/identity/installation_identity.h"
#include "platform/protect/user_protection.h"

namespace {

std::string g_key_root;

void remove_key_root() {
  std::error_code ignored;
  std::filesystem::remove_all(g_key_root, ignored);
}

const bw::UserProtection& protection() {
  static const bw::UserProtection instance = [] {
    std::string pattern = std::filesystem::temp_directory_path() / "bw-fuzz-identity-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    g_key_root = pattern;
    std::atexit(remove_key_root);
    return bw::UserProtection(pattern + "/keys", bw::system_random());
  }();
  return instance;
}

bool same_session(const std::optional<bw::RetainedAccountSession>& a,
                  const std::optional<bw::RetainedAccountSession>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->account_id == b->account_id && a->startup_nonce == b->startup_nonce &&
         a->session_id == b->session_id && a->activation_epoch == b->activation_epoch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto sealed = protection().protect(bw::fuzz::as_bytes(data, size), bw::kIdentityDescription);
  if (!sealed) return 0;  // empty or over the protection limit
  auto identity = bw::load_identity_document(protection(), *sealed);
  if (!identity) return 0;

  auto written = bw::encode_identity_keeping_session(protection(), *identity);
  FUZZ_CHECK(written.ok());
  auto again = bw::load_identity_document(protection(), *written);
  FUZZ_CHECK(again.ok());
  const auto seed = identity->signing_key.seed();
  const auto seed_again = again->signing_key.seed();
  FUZZ_CHECK(std::equal(seed.begin(), seed.end(), seed_again.begin(), seed_again.end()));
  FUZZ_CHECK(same_session(identity->retained_account_session, again->retained_account_session));
  return 0;
}
