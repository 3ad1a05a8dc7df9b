// One mutation as one write: the generation promise, the used context, the
// refusals before anything is read, and a failed verification after the
// table write leaving the store file byte for byte as it was.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "profile/mutation/mutation_context.h"
#include "profile/mutation/pending_pricing_request.h"
#include "profile/mutation/profile_row.h"
#include "profile/tests/mutation/mutation_store_fixture.h"

namespace bw {
namespace {

using namespace profile_mutation_test;

// Takes any result type with ok() and error(), and gives nullopt for success so that it can be
// compared directly with a case's expected kind.
std::optional<ProfileErrorKind> kind_of(const auto& result) {
  if (result.ok()) return std::nullopt;
  return result.error().kind;
}

std::uint64_t stored_generation(CustomerDatabase& store) {
  return read_profile_generation(store.connection()).value();
}

std::int64_t pricing_rows(CustomerDatabase& store) {
  return automation_test::query_int(store.connection(), "SELECT count(*) FROM bw_native_pricing");
}

TEST_F(MutationStore, GenerationPromise) {
  constexpr std::uint64_t kLast = kGenerationLimit - 1;  // 2^53 - 1
  struct Case {
    std::uint64_t stored;
    std::uint64_t expected;
    std::optional<ProfileErrorKind> kind;
  };
  // Going from kLast - 1 to kLast is the last step allowed. At kLast the expectation matches but
  // there is no next generation, so the answer is Overflow; in the other three rows stored and
  // expected differ, in both directions, and the answer is Conflict.
  for (const Case& c : {Case{kLast - 1, kLast - 1, std::nullopt},
                        Case{kLast, kLast, ProfileErrorKind::Overflow},
                        Case{5, 4, ProfileErrorKind::Conflict},
                        Case{5, kLast - 1, ProfileErrorKind::Conflict},
                        Case{kLast - 1, 5, ProfileErrorKind::Conflict}}) {
    SCOPED_TRACE(std::to_string(c.stored) + " expected " + std::to_string(c.expected));
    set_generation(c.stored);
    auto store = open();
    ASSERT_TRUE(store.ok());
    auto done = run_profile_mutation(*store, c.expected, SetAutomaticUpdatesPreference{1}, write());
    EXPECT_EQ(kind_of(done), c.kind);
    // A refusal keeps the stored number and a success adds exactly one: stored 5 with expected 4
    // stays at 5, while kLast - 1 becomes kLast.
    EXPECT_EQ(stored_generation(*store), c.kind ? c.stored : c.stored + 1);
    if (!c.kind) {
      // Only the first row succeeds, so the new generation can be given as a constant.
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
  const ProfileMutationWrite w = write();
  std::vector<std::optional<ProfileErrorKind>> second;
  // InBody leaves the generation step to the body, so the one application that succeeds inside it
  // is what moves the store from 0 to 1.
  auto done = run_profile_write(
      *store, 0,
      [&](SqliteConnection& db, std::uint64_t) -> ProfileStatus {
        // The snapshot's generation and the promised one are both 0, which is what the application
        // compares.
        ProfileSnapshot snapshot{0, test_document(), std::nullopt, {}};
        MutationContext context{db, snapshot, 0, w.binding_check, w.write_profile_row, w.checks,
                                std::nullopt, false};
        if (auto applied = apply_profile_mutation(context, SetAutomaticUpdatesPreference{2});
            !applied) {
          return applied;
        }
        EXPECT_TRUE(context.applied);
        // Success is recorded in the context itself: applied is set, and the result is present but
        // empty for a mutation that has nothing to return.
        EXPECT_TRUE(context.result && context.result->empty());
        // A used context, and a snapshot that does not hold the promise.
        second.push_back(kind_of(apply_profile_mutation(context, SetAutomaticUpdatesPreference{0})));
        // The snapshot is at 7 while the context promises 6, so this is a Conflict although the
        // context has not been used.
        ProfileSnapshot moved{7, test_document(), std::nullopt, {}};
        MutationContext other{db, moved, 6, w.binding_check, w.write_profile_row, w.checks,
                              std::nullopt, false};
        second.push_back(kind_of(apply_profile_mutation(other, SetAutomaticUpdatesPreference{0})));
        // Here the promise holds, but the snapshot is at the last generation, so the next one
        // would reach the limit.
        ProfileSnapshot last{kGenerationLimit - 1, test_document(), std::nullopt, {}};
        MutationContext full{db, last, kGenerationLimit - 1, w.binding_check,
                             w.write_profile_row, w.checks, std::nullopt, false};
        second.push_back(kind_of(apply_profile_mutation(full, SetAutomaticUpdatesPreference{0})));
        // Refused contexts stay untouched, so a caller cannot mistake one for a completed write.
        EXPECT_FALSE(other.applied || other.result || full.applied || full.result);
        // The three refusals are only collected. Returning one of them would roll back the first
        // application as well, and the checks after the frame would have nothing to find.
        return Ok<ProfileError>();
      },
      GenerationAdvance::InBody);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(second, (std::vector<std::optional<ProfileErrorKind>>{
                        ProfileErrorKind::Conflict, ProfileErrorKind::Conflict,
                        ProfileErrorKind::Overflow}));
  // The accepted mutation carried 2, which is stored as true, and the refused ones carried 0. A
  // refused write that got through would therefore have turned the flag off.
  EXPECT_TRUE(written_->automatic_updates);  // nothing of the refused ones
  EXPECT_EQ(stored_generation(*store), 1U);
}

TEST_F(MutationStore, TableWriteCommitsWithTheNextGeneration) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  auto done = run_profile_mutation(*store, 0, RecordPricingRequest{pricing_test::request("request-mutation-0001")},
                                   write());
  ASSERT_TRUE(done.ok()) << profile_error_name(done.error().kind);
  EXPECT_EQ(done->generation, 1U);
  EXPECT_EQ(pricing_rows(*store), 1);
  // The row is stamped with the generation this write creates, 1, and not with the 0 that was
  // read, so the row and the profile generation belong to the same commit.
  EXPECT_EQ(automation_test::query_int(store->connection(),
                                       "SELECT prepared_generation FROM bw_native_pricing"),
            1);
}

// Every way the write can fail after it has begun leaves the file as it was.
TEST_F(MutationStore, FailureAfterTheTableWriteRollsBackToTheSameBytes) {
  {
    // Stores one request first, which brings the store to generation 1 and gives the failing
    // writes existing content to preserve. The block closes the store before the digest is taken.
    auto store = open();
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(run_profile_mutation(*store, 0, RecordPricingRequest{pricing_test::request("request-mutation-0001")},
                                     write())
                    .ok());
  }
  const std::string before = file_digest();
  struct Case {
    const char* what;
    std::function<void(ProfileMutationWrite&)> change;
    ProfileErrorKind kind;
  };
  // Each case either changes its own copy of the write or sets the fixture's refusal flag. The
  // kind a check returns reaches the caller unchanged, and a family whose check is missing is
  // refused as Binding, not skipped.
  const std::vector<Case> cases = {
      {"the last family check refuses",
       [](ProfileMutationWrite& w) {
         w.checks.native_tables = [](SqliteConnection&, const ProfileSnapshot&) -> ProfileStatus {
           return profile_error(ProfileErrorKind::Binding);
         };
       },
       ProfileErrorKind::Binding},
      {"the pricing check refuses",
       [](ProfileMutationWrite& w) {
         w.checks.pricing_table = [](SqliteConnection&, const ProfileSnapshot&) -> ProfileStatus {
           return profile_error(ProfileErrorKind::Corrupt);
         };
       },
       ProfileErrorKind::Corrupt},
      {"the binding check refuses", [this](ProfileMutationWrite&) { binding_refused_ = true; },
       ProfileErrorKind::Binding},
      {"a family has no check",
       [](ProfileMutationWrite& w) { w.checks.rental_extensions = nullptr; },
       ProfileErrorKind::Binding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag belongs to the fixture and outlives a case, so it is cleared before each one;
    // otherwise the case after the binding refusal would fail for the wrong reason.
    binding_refused_ = false;
    {
      auto store = open();
      ASSERT_TRUE(store.ok());
      ProfileMutationWrite w = write();
      c.change(w);
      auto done =
          run_profile_mutation(*store, 1, RecordPricingRequest{pricing_test::request("request-mutation-0002")}, w);
      // The promised generation 1 matches the store, so the refusal comes from the changed check
      // and not from a Conflict.
      EXPECT_EQ(kind_of(done), c.kind);
      // The second request is already gone on the same connection, so the rollback is complete
      // before the store is closed.
      EXPECT_EQ(pricing_rows(*store), 1);
      EXPECT_EQ(stored_generation(*store), 1U);
    }
    // Compared after the store is closed, and over the whole file, so a change outside the pricing
    // table would show up too.
    EXPECT_EQ(file_digest(), before);
  }
}

// Completing a pair is all or nothing. The first half of the refused pair is valid on its own, so
// a count of 0 responses shows that it was undone, or never stored, together with the second.
TEST_F(MutationStore, SecondCompletionFailingLeavesNeitherStored) {
  const Pending a = pricing_test::request("request-mutation-000a");
  const Pending b = pricing_test::request("request-mutation-000b");
  auto store = open();
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(run_profile_mutation(*store, 0, RecordPricingRequest{a}, write()).ok());
  ASSERT_TRUE(run_profile_mutation(*store, 1, RecordPricingRequest{b}, write()).ok());
  // The second pair's completion answers the first request.
  auto done = run_profile_mutation(
      *store, 2,
      CompletePricingPair{{a, pricing_test::completion_for(a)}, {b, pricing_test::completion_for(a)}},
      write());
  // Only the fact of a refusal is checked here, not its kind.
  EXPECT_TRUE(kind_of(done).has_value());
  EXPECT_EQ(automation_test::query_int(store->connection(),
                                       "SELECT count(*) FROM bw_native_pricing WHERE response IS NOT NULL"),
            0);
  EXPECT_EQ(stored_generation(*store), 2U);
  // The same pair with the right second completion succeeds, still promising generation 2, which
  // shows that the refused attempt used up neither the generation nor the requests.
  auto both = run_profile_mutation(
      *store, 2,
      CompletePricingPair{{a, pricing_test::completion_for(a)}, {b, pricing_test::completion_for(b)}},
      write());
  ASSERT_TRUE(both.ok()) << profile_error_name(both.error().kind);
  EXPECT_EQ(automation_test::query_int(store->connection(),
                                       "SELECT count(*) FROM bw_native_pricing WHERE response IS NOT NULL"),
            2);
}

TEST_F(MutationStore, RefusedBeforeAnythingIsWritten) {
  // A valid binding from which each case departs in one respect, so the refusal can be traced to
  // that change.
  AutomationResultBinding good{"cycle-1", "42", "execution-1", "permit-request-0001", 1,
                               PricingCurrency::BTC};
  // Works on a copy of the valid binding, so changes do not add up from case to case.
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
  // The id "permit-request1" has 15 characters. In the case of equal ids the shared value has 16,
  // so its length is not the reason for the refusal. A rig id must be a positive number without
  // leading zeros, which rules out both "0" and "007".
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
    ProfileMutationWrite w = write();
    // The promised generation 0 is the stored one, so a Conflict cannot hide the refusal under
    // test.
    EXPECT_EQ(kind_of(run_profile_mutation(*store, 0, c.mutation, w)), c.kind);
    EXPECT_EQ(stored_generation(*store), 0U);
    // No document reached the row writer, so the refusal came before the profile row was touched.
    EXPECT_FALSE(written_);
  }
}

// The store's own row writer and load: the document changed by the
// mutation is the one read back, at the next generation.
TEST_F(MutationStore, TheRowCarriesTheChangedDocument) {
  const IdentityBinding identity = test_document().identity;
  {
    // Puts the serialized test document into the row directly, because this test reads the row
    // back with the real load and compares the whole document. The block closes the connection
    // before the store is opened.
    auto db = SqliteConnection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    const std::string text = serialize_profile_document(test_document()).value();
    auto use = db->statement("UPDATE bw_native_profile SET document=?1");
    ASSERT_TRUE(use.ok());
    ASSERT_TRUE(use->bind_all(std::string_view(text)).ok());
    ASSERT_TRUE(use->run().ok());
  }
  auto store = open();
  ASSERT_TRUE(store.ok());
  ProfileMutationWrite w = write();
  w.write_profile_row = nullptr;  // update_profile_row
  // The load is bound to the installation's identity and runs on the write's own connection, so
  // the mutation starts from the stored document and not from one supplied by the fixture.
  w.load = [&](SqliteConnection& db) { return load_profile_snapshot(db, identity, std::nullopt, {}); };
  ASSERT_TRUE(run_profile_mutation(*store, 0, SetAutomaticUpdatesPreference{1}, w).ok());
  auto loaded = load_profile_snapshot(store->connection(), identity, std::nullopt, {});
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->generation, 1U);
  // The expectation is the starting document with one flag changed, so the comparison also catches
  // a mutation that alters some other member.
  ProfileDocument expected = test_document();
  expected.automatic_updates = true;
  EXPECT_EQ(loaded->document, expected);
  // Another installation's identity is refused by the load, before any change.
  const IdentityBinding other = derive_identity_binding(testing::service_key().public_key());
  w.load = [&](SqliteConnection& db) { return load_profile_snapshot(db, other, std::nullopt, {}); };
  // Generation 1 is the right promise at this point, so the refusal can only come from the
  // identity given to the load.
  EXPECT_EQ(run_profile_mutation(*store, 1, SetAutomaticUpdatesPreference{0}, w).error().kind,
            ProfileErrorKind::Binding);
  EXPECT_EQ(read_profile_generation(store->connection()).value(), 1U);
}

TEST(DocumentMutation, FirstPriceJournalHeadOnlyOnce) {
  ProfileDocument document = test_document();
  // A head that is merely present is enough to refuse a second start, even with default contents.
  document.provider_price_journal_head = JournalHead{};
  EXPECT_EQ(apply_document_mutation(StartPriceJournal{}, document).error().kind,
            ProfileErrorKind::Conflict);
  SetPresentation presentation;
  // Setting the presentation the document already has is accepted; a change without effect is not
  // an error.
  presentation.presentation = document.presentation;
  EXPECT_TRUE(apply_document_mutation(presentation, document).ok());
  // A pricing request is stored in its table and has nothing to change in the document, so the
  // document step lets it pass.
  EXPECT_TRUE(apply_document_mutation(RecordPricingRequest{}, document).ok());
}

TEST(DocumentMutation, FirstVersionHighWaterChecksCountAndTarget) {
  struct Case {
    std::uint64_t count, limit;
    std::uint8_t target;
  };
  // The first two rows fail on the count, which must be above 0 and below the limit: 0 of 5 and 5
  // of 5 are both refused. The last two have a count in range, 1 of 5, and fail on the targets 1
  // and 3.
  for (const Case& c : {Case{0, 5, 0}, Case{5, 5, 0}, Case{1, 5, 1}, Case{1, 5, 3}}) {
    ProfileDocument document = test_document();
    const UpdateHistory before = document.updates;
    RecordHighWater m;
    m.count = c.count;
    m.limit = c.limit;
    m.target = c.target;
    EXPECT_EQ(apply_document_mutation(m, document).error().kind, ProfileErrorKind::Update)
        << c.count << "/" << c.limit << " target " << int(c.target);
    // A refusal leaves the update history as it was, so the caller can go on using the document.
    EXPECT_EQ(document.updates, before);
  }
}

TEST(PendingPricingRequest, RequestOnlyBesideItsReply) {
  const DigestedDocument request{{'{', '}'}, std::string(64, 'a')};
  const DigestedDocument reply{{'[', ']'}, std::string(64, 'b')};
  AutomationCycle cycle;
  EXPECT_FALSE(pending_pricing_request_of(cycle).request || pending_pricing_request_of(cycle).reply);
  cycle.recommendation_request = request;
  // A request without its reply is not reported at all, so the result is the same as for an empty
  // cycle.
  EXPECT_FALSE(pending_pricing_request_of(cycle).request || pending_pricing_request_of(cycle).reply);
  cycle.recommendation_reply = reply;
  EXPECT_EQ(*pending_pricing_request_of(cycle).request, request.document);
  EXPECT_EQ(*pending_pricing_request_of(cycle).reply, reply.document);
  cycle.recommendation_request.reset();
  EXPECT_FALSE(pending_pricing_request_of(cycle).request);
  // The reverse does not hold: a reply is reported even after its request has been removed.
  EXPECT_EQ(*pending_pricing_request_of(cycle).reply, reply.document);
}

}  // namespace
}  // namespace bw
