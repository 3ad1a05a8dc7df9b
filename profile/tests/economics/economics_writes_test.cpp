/*
 * Runs the economics appends against a real journal database and checks the events, generations
 * and errors they give. The fixture's save, prepare, complete and observe each wrap one append in
 * commit, which builds the frame from the current snapshot and an expected generation and encloses
 * the write in a transaction. After a success they replace j.snapshot with the committed head, and
 * the next write must build on it. Tests then read the outcome back through state_of and events.
 */
#include "profile/economics/economics_writes.h"

#include <gtest/gtest.h>

#include <string>

#include "profile/store/database/profile_write.h"
#include "profile/tests/economics/economics_fixture.h"

namespace bw::economics {
namespace {

// A profile that keeps the economics head and generation of its committed
// writes, each write in its own immediate transaction.
class EconomicsWrites : public ::testing::Test {
 protected:
  template <class Write>
  auto commit(std::uint64_t expected, Write write) {
    EconomicsWriteFrame frame{j.snapshot, expected, test::verifier(), test::signer()};
    EXPECT_TRUE(j.db.execute("BEGIN IMMEDIATE").ok());
    auto result = write(frame);
    // The write's own result picks the ending, so a refused append leaves no row even if it failed
    // after inserting one.
    EXPECT_TRUE(j.db.execute(result.ok() ? "COMMIT" : "ROLLBACK").ok());
    return result;
  }
  auto save(std::string_view rig, std::uint64_t expected) {
    auto result = commit(expected, [&](const EconomicsWriteFrame& frame) {
      return append_local_economics(j.db, frame, econ_test::owner_document(), rig, test::kAt);
    });
    // Only a success moves the snapshot. After a refusal it still matches the database, which was
    // rolled back, and the next write can go on from it.
    if (result) j.snapshot = result->committed;
    return result;
  }
  auto save(std::string_view rig) { return save(rig, j.snapshot.generation); }
  auto prepare(const PendingEconomics& put) {
    auto result = commit(j.snapshot.generation, [&](const EconomicsWriteFrame& frame) {
      return append_prepared_economics_put(j.db, frame, put, test::kAt + 1);
    });
    if (result) j.snapshot = result->committed;
    return result;
  }
  auto complete(const PendingEconomics& put, const Json& reply) {
    // The raw bytes and the parsed tree come from the same Json, so a test can work out the
    // expected response digest from reply.dump().
    const std::string bytes = reply.dump();
    auto result = commit(j.snapshot.generation, [&](const EconomicsWriteFrame& frame) {
      return append_completed_economics_put(j.db, frame, put, EconomicsReply{bytes_of(bytes), reply}, test::kAt + 2);
    });
    if (result) j.snapshot = result->committed;
    return result;
  }
  auto observe(const PendingEconomics& get, const Json& reply, std::string_view report_rig) {
    const std::string bytes = reply.dump();
    auto result = commit(j.snapshot.generation, [&](const EconomicsWriteFrame& frame) {
      return append_observed_economics_get(j.db, frame, get, EconomicsReply{bytes_of(bytes), reply}, test::kAt + 3,
                                           report_rig);
    });
    // This append returns the rig's state beside the write, so the committed head sits one level
    // deeper than in the other results.
    if (result) j.snapshot = result->write.committed;
    return result;
  }
  // The events table may not exist yet, which counts as no events and keeps the SELECT from
  // failing.
  std::int64_t events() {
    auto exists = economics_table_exists(j.db);
    return exists.ok() && *exists ? j.integer("SELECT COUNT(*) FROM bw_native_economics_events") : 0;
  }
  RigEconomicsState state_of(std::string_view rig) {
    auto state = economics_state_for_rig(j.db, j.snapshot, test::verifier(), rig);
    EXPECT_TRUE(state.ok() && state->has_value());
    // The result holds an optional, hence the two dereferences. After a failed expectation an
    // empty state is returned, so nothing reads a missing value.
    return state.ok() && *state ? **state : RigEconomicsState{};
  }

  static Json head_reply(const std::string& owner_digest) {
    return server_head_to_value(test::complete_head(owner_digest));
  }

  test::Journal j;
};

// Success gives nullopt, so a comparison with an expected kind fails plainly and error() is not
// called on a good result.
template <class Result>
std::optional<ProfileErrorKind> error_of(const Result& result) {
  if (result.ok()) return std::nullopt;
  return result.error().kind;
}

TEST_F(EconomicsWrites, LocalSavesRaiseTheRigsRevisionAndRefuseOtherRigIdTexts) {
  for (const char* rig : {"0", "007", "-7", "+7", "7a", "", "18446744073709551616"}) {
    EXPECT_EQ(error_of(save(rig)), ProfileErrorKind::Binding) << rig;
  }
  EXPECT_EQ(events(), 0);
  auto first = save("7");
  ASSERT_TRUE(first.ok()) << profile_error_name(first.error().kind);
  EXPECT_EQ(std::get<LocalSet>(first->records.event.data).local_revision, 1u);
  // The event records the generation it creates, not the one it was based on: the write expected 0
  // and committed 1.
  EXPECT_EQ(first->records.event.recorded_generation, 1u);
  EXPECT_EQ(first->committed.generation, 1u);
  EXPECT_EQ(first->records.event.sequence, 1u);
  ASSERT_TRUE(save("7").ok());
  EXPECT_EQ(state_of("7").local_revision, 2u);
  EXPECT_EQ(state_of("7").owner_economics, econ_test::owner_document());
  EXPECT_EQ(events(), 2);
}

// The first save turns generation 0 into 1, so a second one that still expects 0 is a Conflict and
// adds no event.
TEST_F(EconomicsWrites, TheExpectedGenerationMustBeTheLoadedOne) {
  ASSERT_TRUE(save("7", 0).ok());
  // A second write that read the same generation.
  EXPECT_EQ(error_of(save("7", 0)), ProfileErrorKind::Conflict);
  EXPECT_EQ(events(), 1);
  // Only the snapshot in memory is moved. The expected generation equals it, so there is no
  // Conflict, and the refusal is for reaching the limit.
  j.snapshot.generation = kGenerationLimit - 1;
  EXPECT_EQ(error_of(save("7", kGenerationLimit - 1)), ProfileErrorKind::Overflow);
}

TEST_F(EconomicsWrites, APutIsPreparedOnceAndCompletedByItsOwnReply) {
  const PendingEconomics& put = test::put_request();
  const std::string owner_digest = test::digest_of(econ_test::owner_document());
  EXPECT_EQ(error_of(prepare(put)), ProfileErrorKind::Binding);  // nothing saved locally yet
  // Completing with no put open is Pending, while preparing without a local save is Binding.
  EXPECT_EQ(error_of(complete(put, head_reply(owner_digest))), ProfileErrorKind::Pending);
  ASSERT_TRUE(save(test::kRig).ok());
  auto prepared = prepare(put);
  ASSERT_TRUE(prepared.ok()) << profile_error_name(prepared.error().kind);
  EXPECT_EQ(state_of(test::kRig).pending_put->record, put);
  EXPECT_EQ(error_of(prepare(econ_test::put_record(5))), ProfileErrorKind::Pending);

  // A put is open here, but not this one, so the kind is Conflict and not Pending.
  EXPECT_EQ(error_of(complete(econ_test::put_record(5), head_reply(owner_digest))), ProfileErrorKind::Conflict);
  Json no_revision = head_reply(owner_digest);
  // Digests without a revision make no valid server head. The refusal must also leave the put
  // open, since the same put is completed below.
  no_revision["revision"] = nullptr;
  const std::int64_t before = events();
  EXPECT_EQ(error_of(complete(put, no_revision)), ProfileErrorKind::Binding);
  EXPECT_EQ(events(), before);

  const Json reply = head_reply(owner_digest);
  auto completed = complete(put, reply);
  ASSERT_TRUE(completed.ok()) << profile_error_name(completed.error().kind);
  const auto& event = std::get<CompletedPut>(completed->records.event.data);
  EXPECT_EQ(event.response_sha256, sha256_hex(reply.dump()));
  EXPECT_EQ(event.local_revision, 1u);
  EXPECT_EQ(event.server.revision, 5u);
  EXPECT_FALSE(state_of(test::kRig).pending_put);
  EXPECT_EQ(error_of(complete(put, reply)), ProfileErrorKind::Pending);
}

TEST_F(EconomicsWrites, AnObservedGetIsRecordedAndReportsTheRigAfterIt) {
  // This digest is not that of a local document; a get records whatever head the server reports.
  const Json reply = head_reply(std::string(64, 'd'));
  EXPECT_EQ(error_of(observe(test::put_request(), reply, test::kRig)), ProfileErrorKind::Binding);
  EXPECT_EQ(events(), 0);
  auto observed = observe(test::get_request(), reply, test::kRig);
  ASSERT_TRUE(observed.ok()) << profile_error_name(observed.error().kind);
  EXPECT_EQ(observed->state.server, test::complete_head(std::string(64, 'd')));
  // The state returned from inside the transaction must equal the one read back after the commit.
  EXPECT_EQ(observed->state, state_of(test::kRig));
  // A rig the journal knows nothing of fails the write, which rolls back.
  EXPECT_EQ(error_of(observe(test::get_request(), reply, "99")), ProfileErrorKind::Binding);
  EXPECT_EQ(events(), 1);
}

}  // namespace
}  // namespace bw::economics
