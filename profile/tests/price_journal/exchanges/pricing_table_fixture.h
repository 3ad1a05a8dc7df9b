#pragma once
// A scratch customer store with the native tables created, and signed
// pricing requests of the test installation to put in bw_native_pricing.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/json/json.h"
#include "core/pricing/binding_json.h"
#include "core/protocol/verified_reply.h"
#include "core/tests/pricing/pending_fixture.h"
#include "profile/price_journal/exchanges/pricing_completions.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/tests/automation/tables/automation_test_db.h"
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

// `n` signed, finished exchanges of the test installation at `generation`
// (1 or later), written through the table code in one transaction on a
// connection beside a closed profile: a pricing table near its limit.
inline void fill_finished_exchanges(SqliteConnection& db, std::uint64_t generation, std::uint64_t n) {
  ASSERT_TRUE(db.execute("BEGIN IMMEDIATE").ok());
  const PricingSnapshot snapshot = snapshot_at(generation);
  for (std::uint64_t i = 0; i < n; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "request-filler-%08llu", static_cast<unsigned long long>(i));
    const Pending pending = request(id);
    auto inserted = insert_pricing_request(db, snapshot, pending);
    ASSERT_TRUE(inserted.ok()) << i << " " << profile_error_debug_text(inserted.error());
    ASSERT_TRUE(store_pricing_completion(db, snapshot, pending, completion_for(pending)).ok()) << i;
  }
  ASSERT_TRUE(db.execute("COMMIT").ok());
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
