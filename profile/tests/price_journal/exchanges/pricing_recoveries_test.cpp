/*
 * Checks the lookup that, given a pricing request, finds the stored recoveries of it and returns
 * them split into open and finished ones. The fixture signs recoveries, finishes them with replies
 * that name the original, and can rewrite a stored request's text in place. The tests put
 * recoveries of several requests side by side and then ask for one request at a time.
 */
#include "profile/price_journal/exchanges/pricing_recoveries.h"

#include <gtest/gtest.h>

#include <string>

#include "core/pricing/pricing_requests.h"
#include "core/util/random.h"
#include "profile/price_journal/exchanges/pricing_completions.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"

namespace bw {
namespace {

using pricing_test::completion_for;
using pricing_test::PricingDb;
using pricing_test::request;
using pricing_test::snapshot_at;

class PricingRecoveryLookup : public PricingDb {
 protected:
  // Two calls for one original must give two different requests, since the first test stores both
  // side by side and tells them apart by id.
  Pending recovery_of(const Pending& original) {
    auto signed_recovery =
        sign_pricing_recover_request(testing::installation_signer(), system_random(), pending_test::kIssuedAt + 5,
                                     original);
    EXPECT_TRUE(signed_recovery.ok());
    return std::move(signed_recovery).value();
  }
  void finish(const Pending& pending, std::uint64_t generation) {
    ASSERT_TRUE(complete(pending, completion_for(pending), generation).ok());
  }
  // A recovery's reply names the request it recovers.
  void finish_recovery(const Pending& recovery, const Pending& original, std::uint64_t generation) {
    // completion_for can't be used here: it builds a reply naming the request being completed,
    // while this completion belongs to the recovery and its reply names the original.
    auto completed = sign_pricing_completion(recovery, pricing_test::reply_for(original),
                                             testing::installation_key(), testing::installation_verifier());
    ASSERT_TRUE(completed.ok());
    ASSERT_TRUE(complete(recovery, *completed, generation).ok());
  }
  // Rewrites the stored request text of `request_id`, `from` replaced by `to`.
  void rewrite_request(const std::string& request_id, const char* from, const char* to) {
    // replace works on text, so the result is cast back to a BLOB. The row decoder refuses a
    // request stored as text, and the rewritten row has to stay readable for the tests to reach
    // what they are about.
    auto use = db_.statement(
        "UPDATE bw_native_pricing SET request=CAST(replace(CAST(request AS TEXT),?2,?3) AS BLOB) WHERE request_id=?1");
    ASSERT_TRUE(use.ok());
    ASSERT_TRUE(use->bind(1, std::string_view(request_id)).ok());
    ASSERT_TRUE(use->bind(2, std::string_view(from)).ok());
    ASSERT_TRUE(use->bind(3, std::string_view(to)).ok());
    ASSERT_TRUE(use->run().ok());
  }
  PricingRecoveries find(const Pending& original) {
    // Generation 20 lies above those the tests write, so no row is refused as later than the
    // store. After a failed lookup an empty result is returned and the failure is already
    // recorded.
    auto found = find_pricing_recoveries(db_, snapshot_at(20), original);
    EXPECT_TRUE(found.ok());
    return found.ok() ? std::move(found).value() : PricingRecoveries{};
  }
};

// The recoveries of one request among finished and open exchanges of
// others, recoveries of another request among them.
TEST_F(PricingRecoveryLookup, OnlyTheRecoveriesOfTheRequestAreFoundOpenAndFinished) {
  const Pending original = request("request-original-0001");
  const Pending other = request("request-other-00000001");
  const Pending unrelated = request("request-unrelated-0001");
  const Pending finished = recovery_of(original);
  const Pending open = recovery_of(original);
  const Pending others = recovery_of(other);
  ASSERT_TRUE(insert(original, 1).ok());
  ASSERT_TRUE(insert(other, 1).ok());
  // Kept in the same change as its original: still after it.
  ASSERT_TRUE(insert(others, 1).ok());
  ASSERT_TRUE(insert(unrelated, 1).ok());
  finish(unrelated, 2);
  for (const Pending* p : {&finished, &open}) ASSERT_TRUE(insert(*p, 3).ok());
  // Of the two recoveries of the original, one gets its completion here and the other stays open,
  // so both lists of the result have one entry to hold.
  finish_recovery(finished, original, 4);
  finish_recovery(others, other, 4);

  const PricingRecoveries found = find(original);
  ASSERT_EQ(found.open.size(), 1u);
  EXPECT_EQ(pending_request_id(found.open.front()), pending_request_id(open));
  ASSERT_EQ(found.done.size(), 1u);
  EXPECT_EQ(pending_request_id(found.done.front().pending), pending_request_id(finished));
  EXPECT_TRUE(found.done.front().completed.has_value());

  const PricingRecoveries of_other = find(other);
  EXPECT_TRUE(of_other.open.empty());
  ASSERT_EQ(of_other.done.size(), 1u);
  EXPECT_EQ(pending_request_id(of_other.done.front().pending), pending_request_id(others));

  // The unrelated request is itself finished, yet nothing recovers it: the result is empty in both
  // lists and isn't an error.
  const PricingRecoveries none = find(unrelated);
  EXPECT_TRUE(none.open.empty() && none.done.empty());
}

// A stored request text may spell its operation with an escape: its row
// is still decoded and found, and one that no longer verifies fails the
// lookup as any read of that row would.
TEST_F(PricingRecoveryLookup, ARecoveryWhoseTextEscapesItsOperationIsStillFound) {
  const Pending original = request("request-original-0001");
  ASSERT_TRUE(insert(original, 1).ok());
  const Pending recovery = recovery_of(original);
  ASSERT_TRUE(insert(recovery, 2).ok());
  const std::string id(pending_request_id(recovery));
  // The doubled backslash puts the JSON escape for an underscore into the stored text. A parser
  // reads the same operation name from it, while the raw bytes differ.
  rewrite_request(id, "pricing_recover", "pricing\\u005frecover");
  // Confirms that the plain spelling is gone from the table, so a lookup that searched the raw
  // text for it would miss this row.
  ASSERT_EQ(pricing_test::query_int(db_, "SELECT count(*) FROM bw_native_pricing WHERE instr(request,'_recover\"')>0"),
            0);

  const PricingRecoveries found = find(original);
  ASSERT_EQ(found.open.size(), 1u);
  EXPECT_EQ(pending_request_id(found.open.front()), id);

  // Puts the digit 1 in front of the stored time, as 25 would become 125. The signed value changes
  // while the signature stays, so the row no longer verifies and the whole lookup fails instead of
  // skipping it.
  rewrite_request(id, "\"issued_at\":", "\"issued_at\":1");
  EXPECT_FALSE(find_pricing_recoveries(db_, snapshot_at(20), original).ok());
}

}  // namespace
}  // namespace bw
