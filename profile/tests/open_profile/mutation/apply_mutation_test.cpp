// One mutation as one write: the generation promise, the used context, the
// refusals before anything is read, and a failed verification after the
// table write leaving the store file byte for byte as it was.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/mutation_context.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/open_profile/mutation/profile_row.h"
#include "profile/store/database/profile_generation.h"
#include "profile/tests/open_profile/mutation/mutation_store_fixture.h"

namespace bw::profile_mutation_test {
namespace {

// Takes any result type and gives nullopt for success, so a single comparison covers both a case
// that should pass and one that should fail.
std::optional<ProfileErrorKind> kind_of(const auto& result) {
  if (result.ok()) return std::nullopt;
  return result.error().kind;
}

// Counts every pricing row, answered or not; the tests on completions filter on the response
// themselves.
std::int64_t pricing_rows(CustomerDatabase& store) {
  return automation_test::query_int(store.connection(), "SELECT count(*) FROM bw_native_pricing");
}

// A commit needs the expected generation to equal the stored one and a next generation below the
// limit. From 2^53 - 2 the write lands on 2^53 - 1. From 2^53 - 1 the promise holds but the next
// value would be 2^53, so it is Overflow. A mismatch is a Conflict whether the expected value is
// too low or too high.
TEST_F(MutationStore, GenerationPromise) {
  constexpr std::uint64_t kLast = kGenerationLimit - 1;  // 2^53 - 1
  struct Case {
    std::uint64_t stored;
    std::uint64_t expected;
    std::optional<ProfileErrorKind> kind;
  };
  for (const Case& c : {Case{kLast - 1, kLast - 1, std::nullopt},
                        Case{kLast, kLast, ProfileErrorKind::Overflow},
                        Case{5, 4, ProfileErrorKind::Conflict},
                        Case{5, kLast - 1, ProfileErrorKind::Conflict},
                        Case{kLast - 1, 5, ProfileErrorKind::Conflict}}) {
    SCOPED_TRACE(std::to_string(c.stored) + " expected " + std::to_string(c.expected));
    // The row is set before the store opens, since it is written through a connection of its own.
    set_generation(c.stored);
    auto store = open();
    ASSERT_TRUE(store.ok());
    auto done = commit(*store, c.expected, SetAutomaticUpdatesPreference{1});
    EXPECT_EQ(kind_of(done), c.kind);
    // A refusal leaves the stored generation alone, and a success moves it on by exactly one.
    EXPECT_EQ(stored_generation(*store), c.kind ? c.stored : c.stored + 1);
    if (!c.kind) {
      // The one case that succeeds starts at kLast - 1, so kLast is the generation it must report.
      EXPECT_EQ(done->generation, kLast);
      ASSERT_TRUE(written_);
      EXPECT_TRUE(written_->automatic_updates);
    }
  }
}

// The same promise checked by the application itself, inside a frame that
// has already let the write in.
TEST_F(MutationStore, ApplicationChecksItsOwnContext) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  const StoreChecks checks = profile_store_checks();
  std::vector<std::optional<ProfileErrorKind>> second;
  std::uint8_t admitted = 0;
  auto done = run_checked_profile_write(
      *store, admission(), 0, admitted, EarlierSchemaGuard::Check, [&](ProfileWriteContext& frame) -> ProfileStatus {
        // A copy that lives as long as this callback, because the row writer below refers to it.
        // The mutation passes on only the snapshot, while update_profile_row also needs the
        // custody blob.
        const std::vector<std::uint8_t> custody = frame.state.custody_blob;
        // Ignores the snapshot it is handed and checks the binding of the frame's own state.
        auto bound = [&frame](const ProfileSnapshot&) { return frame.binding_check(frame.state); };
        auto row = [&custody](SqliteConnection& c, const ProfileSnapshot& s, std::uint64_t e) {
          return update_profile_row(c, s, custody, e);
        };
        // The mutation works on this copy, so frame.state keeps generation 0 and the two later
        // contexts start from an unchanged snapshot.
        ProfileSnapshot snapshot = frame.state.snapshot;
        MutationContext context{frame.connection, snapshot, 0, bound, row, checks, std::nullopt, false};
        if (auto applied = apply_profile_mutation(context, SetAutomaticUpdatesPreference{2}); !applied) {
          return applied;
        }
        EXPECT_TRUE(context.applied);
        EXPECT_TRUE(context.result && context.result->empty());
        // A used context, and a snapshot that does not hold the promise.
        second.push_back(kind_of(apply_profile_mutation(context, SetAutomaticUpdatesPreference{0})));
        // A snapshot at 7 against a promise of 6 is a Conflict, although the context itself is
        // fresh.
        ProfileSnapshot moved = frame.state.snapshot;
        moved.generation = 7;
        MutationContext other{frame.connection, moved, 6, bound, row, checks, std::nullopt, false};
        second.push_back(kind_of(apply_profile_mutation(other, SetAutomaticUpdatesPreference{0})));
        // Here snapshot and promise agree at 2^53 - 1, so the only thing wrong is that no next
        // generation exists, which gives Overflow.
        ProfileSnapshot last = frame.state.snapshot;
        last.generation = kGenerationLimit - 1;
        MutationContext full{frame.connection, last, kGenerationLimit - 1, bound, row, checks, std::nullopt, false};
        second.push_back(kind_of(apply_profile_mutation(full, SetAutomaticUpdatesPreference{0})));
        // A refused context must end neither applied nor with a result, or a caller could take it
        // for a finished write.
        EXPECT_FALSE(other.applied || other.result || full.applied || full.result);
        // The callback reports the applied mutation to the frame itself. The result is moved out,
        // so context.result must not be read after this.
        frame.result = std::move(context.result);
        frame.changed = true;
        return Ok<ProfileError>();
      });
  ASSERT_TRUE(done.ok()) << profile_error_debug_text(done.error());
  // The kinds stand in the order they were pushed: used context, moved snapshot, full generation.
  EXPECT_EQ(second, (std::vector<std::optional<ProfileErrorKind>>{
                        ProfileErrorKind::Conflict, ProfileErrorKind::Conflict,
                        ProfileErrorKind::Overflow}));
  auto stored = load_verified_profile_snapshot(store->connection(), binding_);
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->snapshot.document.automatic_updates);  // nothing of the refused ones
  EXPECT_EQ(stored->snapshot.generation, 1U);
}

TEST_F(MutationStore, TableWriteCommitsWithTheNextGeneration) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  auto done = commit(*store, 0, RecordPricingRequest{pricing_test::request("request-mutation-0001")});
  ASSERT_TRUE(done.ok()) << profile_error_name(done.error().kind);
  EXPECT_EQ(done->generation, 1U);
  EXPECT_EQ(pricing_rows(*store), 1);
  // The row records the generation that the commit produces, 1, and not the 0 it was expected to
  // start from.
  EXPECT_EQ(automation_test::query_int(store->connection(),
                                       "SELECT prepared_generation FROM bw_native_pricing"),
            1);
}

// Every way the write can fail after it has begun leaves the file as it was.
TEST_F(MutationStore, FailureAfterTheTableWriteRollsBackToTheSameBytes) {
  {
    auto store = open();
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(commit(*store, 0, RecordPricingRequest{pricing_test::request("request-mutation-0001")}).ok());
  }
  // Taken after the block above has closed the store, so the digest covers the file at rest with
  // one pricing row and generation 1.
  const std::string before = file_digest();
  // `change` either edits the checks passed to the commit or sets a flag on the fixture, so one
  // table can cover both kinds of refusal.
  struct Case {
    const char* what;
    std::function<void(StoreChecks&)> change;
    ProfileErrorKind kind;
  };
  // Each error kind must come through as the check gave it. A family whose check is null is
  // refused with Binding; it is not skipped.
  const std::vector<Case> cases = {
      {"the last family check refuses",
       [](StoreChecks& checks) {
         checks.native_tables = [](SqliteConnection&, const ProfileSnapshot&) -> ProfileStatus {
           return profile_error(ProfileErrorKind::Binding);
         };
       },
       ProfileErrorKind::Binding},
      {"the pricing check refuses",
       [](StoreChecks& checks) {
         checks.pricing_table = [](SqliteConnection&, const ProfileSnapshot&) -> ProfileStatus {
           return profile_error(ProfileErrorKind::Corrupt);
         };
       },
       ProfileErrorKind::Corrupt},
      {"the binding check refuses", [this](StoreChecks&) { binding_refused_ = true; },
       ProfileErrorKind::Binding},
      {"a family has no check",
       [](StoreChecks& checks) { checks.rental_extensions = nullptr; },
       ProfileErrorKind::Binding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    binding_refused_ = false;
    {
      auto store = open();
      ASSERT_TRUE(store.ok());
      // Built afresh for each case, so a check replaced in one case cannot make the next one fail.
      StoreChecks checks = profile_store_checks();
      c.change(checks);
      // Generation 1 is the stored one and the request id is new, so neither a stale promise nor a
      // duplicate request can explain the failure. Only the changed check can.
      auto done = commit(*store, 1, RecordPricingRequest{pricing_test::request("request-mutation-0002")}, checks);
      EXPECT_EQ(kind_of(done), c.kind);
      EXPECT_EQ(pricing_rows(*store), 1);
      // The refusal is meant for the commit alone, so it is lifted before the store is read again.
      binding_refused_ = false;
      EXPECT_EQ(stored_generation(*store), 1U);
    }
    // Compared once the store has closed. Equal row counts and generations would not show that the
    // file's bytes are the same.
    EXPECT_EQ(file_digest(), before);
  }
}

// Completing a pair is all or nothing. The first half of the bad pair is valid on its own, so
// finding no stored response shows that it was undone when the second half failed.
TEST_F(MutationStore, SecondCompletionFailingLeavesNeitherStored) {
  const Pending a = pricing_test::request("request-mutation-000a");
  const Pending b = pricing_test::request("request-mutation-000b");
  auto store = open();
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(commit(*store, 0, RecordPricingRequest{a}).ok());
  ASSERT_TRUE(commit(*store, 1, RecordPricingRequest{b}).ok());
  // The second pair's completion answers the first request.
  auto done = commit(
      *store, 2, CompletePricingPair{{a, pricing_test::completion_for(a)}, {b, pricing_test::completion_for(a)}});
  // Any error will do here; the test does not fix which kind a mismatched completion gives.
  EXPECT_TRUE(kind_of(done).has_value());
  EXPECT_EQ(automation_test::query_int(store->connection(),
                                       "SELECT count(*) FROM bw_native_pricing WHERE response IS NOT NULL"),
            0);
  // The failed pair used up no generation, so the corrected pair below can promise 2 again.
  EXPECT_EQ(stored_generation(*store), 2U);
  auto both = commit(
      *store, 2, CompletePricingPair{{a, pricing_test::completion_for(a)}, {b, pricing_test::completion_for(b)}});
  ASSERT_TRUE(both.ok()) << profile_error_name(both.error().kind);
  EXPECT_EQ(automation_test::query_int(store->connection(),
                                       "SELECT count(*) FROM bw_native_pricing WHERE response IS NOT NULL"),
            2);
}

TEST_F(MutationStore, RefusedBeforeAnythingIsWritten) {
  // The pattern the cases start from. Each changes a copy of it, so what is wrong with a case is
  // just what its lambda sets.
  AutomationResultBinding good{"cycle-1", "42", "execution-1", "permit-request-0001", 1,
                               PricingCurrency::BTC};
  auto with = [&](auto change) {
    AutomationResultBinding b = good;
    change(b);
    return RecordAutomationPermit{pricing_test::request("request-mutation-0003"), InsertResultMutation{b}};
  };
  struct Case {
    const char* what;
    ProfileMutation mutation;
    ProfileErrorKind kind;
  };
  // A permit carrying the wrong kind of automation write is a Binding error, while a bad field
  // inside the right kind is Corrupt. The id shared with the execution has 16 characters, longer
  // than the one refused at 15, so it is the equality that counts. Rig 007 is refused for its
  // leading zeros, not only rig 0.
  const std::vector<Case> cases = {
      {"a permit whose write is not a result insert",
       RecordAutomationPermit{pricing_test::request("request-mutation-0003"), StopAutomationMutation{1}},
       ProfileErrorKind::Binding},
      {"a permit request id of 15 characters",
       with([](auto& b) { b.permit_request_id = "permit-request1"; }), ProfileErrorKind::Corrupt},
      {"a permit request id equal to the execution id",
       with([](auto& b) { b.permit_request_id = b.provider_execution_id = "execution-000001"; }),
       ProfileErrorKind::Corrupt},
      {"bound at 0", with([](auto& b) { b.bound_at = 0; }), ProfileErrorKind::Corrupt},
      {"rig 0", with([](auto& b) { b.rig_id = "0"; }), ProfileErrorKind::Corrupt},
      {"rig 007", with([](auto& b) { b.rig_id = "007"; }), ProfileErrorKind::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = open();
    ASSERT_TRUE(store.ok());
    // Every case promises generation 0, which works only because none of the earlier ones has
    // written.
    EXPECT_EQ(kind_of(commit(*store, 0, c.mutation)), c.kind);
    EXPECT_EQ(stored_generation(*store), 0U);
    EXPECT_FALSE(written_);
  }
}

// The document changed by the mutation is the one read back, at the next
// generation; an admission of another installation is refused by the load,
// before any change.
TEST_F(MutationStore, TheRowCarriesTheChangedDocument) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(commit(*store, 0, SetAutomaticUpdatesPreference{1}).ok());
  auto loaded = load_verified_profile_snapshot(store->connection(), binding_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->snapshot.generation, 1U);
  // Comparing the whole document, with one field changed, shows that the mutation touched nothing
  // else.
  ProfileDocument expected = test_document();
  expected.automatic_updates = true;
  EXPECT_EQ(loaded->snapshot.document, expected);
  // The promise of generation 1 is correct here, so the foreign binding is the only ground for
  // refusal. `admitted` staying 0 shows that the write was never let in.
  ProfileAdmission other = admission();
  other.binding = derive_identity_binding(testing::service_key().public_key());
  std::uint8_t admitted = 0;
  EXPECT_EQ(run_checked_profile_write(*store, other, 1, admitted, EarlierSchemaGuard::Check,
                                      ProfileMutation{SetAutomaticUpdatesPreference{0}})
                .error()
                .kind,
            ProfileErrorKind::Binding);
  EXPECT_EQ(admitted, 0);
  EXPECT_EQ(stored_generation(*store), 1U);
}

TEST(DocumentMutation, FirstPriceJournalHeadOnlyOnce) {
  ProfileDocument document = test_document();
  // Even a default head counts as present: starting the journal looks at whether a head exists,
  // not at what it holds.
  document.provider_price_journal_head = JournalHead{};
  EXPECT_EQ(apply_document_mutation(StartPriceJournal{}, document).error().kind,
            ProfileErrorKind::Conflict);
  // Setting the presentation the document already has is accepted, not treated as a conflict. A
  // pricing request, which is stored in a table, also passes through this function without error.
  SetPresentation presentation;
  presentation.presentation = document.presentation;
  EXPECT_TRUE(apply_document_mutation(presentation, document).ok());
  EXPECT_TRUE(apply_document_mutation(RecordPricingRequest{}, document).ok());
}

TEST(DocumentMutation, FirstVersionHighWaterChecksCountAndTarget) {
  struct Case {
    std::uint64_t count, limit;
    std::uint8_t target;
  };
  // The first two cases vary the count at target 0: no count at all, then a count equal to its
  // limit of 5. The last two keep a count of 1 and vary the target. All four give Update.
  for (const Case& c : {Case{0, 5, 0}, Case{5, 5, 0}, Case{1, 5, 1}, Case{1, 5, 3}}) {
    ProfileDocument document = test_document();
    // A copy taken before the call, so the last check can show that a refused mutation leaves the
    // update history as it was.
    const UpdateHistory before = document.updates;
    RecordHighWater m;
    m.count = c.count;
    m.limit = c.limit;
    m.target = c.target;
    // The target is cast for the message because a stream prints a std::uint8_t as a character.
    EXPECT_EQ(apply_document_mutation(m, document).error().kind, ProfileErrorKind::Update)
        << c.count << "/" << c.limit << " target " << int(c.target);
    EXPECT_EQ(document.updates, before);
  }
}

// Walks through all four combinations. A request without its reply gives neither, both together
// give both, and a reply without its request still gives the reply.
TEST(PendingPricingRequest, RequestOnlyBesideItsReply) {
  const DigestedDocument request{{'{', '}'}, std::string(64, 'a')};
  const DigestedDocument reply{{'[', ']'}, std::string(64, 'b')};
  AutomationCycle cycle;
  EXPECT_FALSE(pending_pricing_request_of(cycle).request || pending_pricing_request_of(cycle).reply);
  cycle.recommendation_request = request;
  EXPECT_FALSE(pending_pricing_request_of(cycle).request || pending_pricing_request_of(cycle).reply);
  cycle.recommendation_reply = reply;
  // What comes back is the document's bytes, without the digest stored beside them.
  EXPECT_EQ(*pending_pricing_request_of(cycle).request, request.document);
  EXPECT_EQ(*pending_pricing_request_of(cycle).reply, reply.document);
  cycle.recommendation_request.reset();
  EXPECT_FALSE(pending_pricing_request_of(cycle).request);
  EXPECT_EQ(*pending_pricing_request_of(cycle).reply, reply.document);
}

}  // namespace
}  // namespace bw::profile_mutation_test
