#pragma once
// A nonce store registration and heads signed by the test installation.

#include <string>

#include "profile/price_journal/head/journal_head.h"
#include "profile/signed_records/record_signing.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace bw::journal_test {

inline NonceStoreBinding registration() {
  return {"0123456789abcdef0123456789abcdef",
          FileBinding{7, 42, "/srv/brackenway/data/authority/provider-nonce.sqlite3"}};
}

inline JournalHead genesis(std::uint64_t store_generation = 4) {
  return make_genesis_journal_head(store_generation, registration(), testing::installation_key(),
                                   testing::installation_verifier())
      .value();
}

// Signs whatever the head holds, without the verification that refuses a
// malformed head, so that tests reach the member checks.
inline JournalHead signed_as_is(JournalHead head) {
  head.signature = sign_record_bytes(testing::installation_key(),
                                     price_journal_head_kind().signing_bytes(head).value());
  return head;
}

}  // namespace bw::journal_test
