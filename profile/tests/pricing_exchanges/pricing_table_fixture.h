#pragma once
// A scratch customer store with the native tables created, and signed
// pricing requests of the test installation to put in bw_native_pricing.

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "core/pricing/binding_json.h"
#include "core/protocol/verified_reply.h"
#include "core/tests/pricing/pending_fixture.h"
#include "profile/pricing_exchanges/pricing_completions.h"
#include "profile/pricing_exchanges/pricing_table.h"
#include "profile/tests/automation/automation_test_db.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace bw::pricing_test {

using automation_test::exec_sql;
using automation_test::query_int;
using automation_test::query_text;

inline PricingSnapshot snapshot_at(std::uint64_t generation) {
  return PricingSnapshot{testing::installation_verifier(), generation};
}

// A signed recommend request; `issued_at` varies its bytes under one id.
inline Pending request(const std::string& request_id, std::uint64_t issued_at = pending_test::kIssuedAt) {
  return pending_test::recommend_record(issued_at, request_id);
}

// A checked reply naming `pending`, with `extra` text beside its identity.
inline VerifiedPricingReply reply_for(const Pending& pending, const std::string& extra = "ok") {
  VerifiedPricingReply reply;
  reply.value = pricing_binding_to_value(pending.binding);
  reply.value["request_id"] = std::string(pending_request_id(pending));
  reply.value["request_intent"] = pending_request_digest(pending).value();
  reply.value["note"] = extra;
  reply.text = reply.value.dump();
  return reply;
}

inline PricingCompleted completion_for(const Pending& pending, const std::string& extra = "ok") {
  return sign_pricing_completion(pending, reply_for(pending, extra), testing::installation_key(),
                                 testing::installation_verifier())
      .value();
}

// The native tables at generation 0; each write below is its own committed
// transaction, as one profile write would be.
class PricingDb : public automation_test::AutomationDb {
 protected:
  template <class Body>
  ProfileStatus in_write(Body body) {
    if (auto begun = db_.execute("BEGIN IMMEDIATE"); !begun) return begun;
    ProfileStatus status = body();
    if (auto ended = db_.execute(status.ok() ? "COMMIT" : "ROLLBACK"); !ended) return ended;
    return status;
  }
  ProfileStatus insert(const Pending& pending, std::uint64_t generation) {
    return in_write([&] { return insert_pricing_request(db_, snapshot_at(generation), pending); });
  }
  ProfileStatus complete(const Pending& pending, const PricingCompleted& completed, std::uint64_t generation) {
    return in_write([&] { return store_pricing_completion(db_, snapshot_at(generation), pending, completed); });
  }
  std::int64_t anchor_revision() {
    return query_int(db_, "SELECT revision FROM bw_native_open_anchors WHERE relation='pricing'");
  }
};

template <class Result>
std::optional<ProfileErrorKind> error_of(const Result& result) {
  return automation_test::error_of(result);
}

}  // namespace bw::pricing_test
