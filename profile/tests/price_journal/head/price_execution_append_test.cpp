/*
 * Takes an append of one execution phase through signing and the commit check. Signing fills in
 * the journal entry and the next head, and the check must return that same head when given the
 * head that was signed over. The remaining cases alter a signed append, or withhold the current
 * head, and expect the check to refuse.
 */
#include "profile/price_journal/head/price_execution_append.h"

#include <gtest/gtest.h>

#include <functional>

#include "profile/tests/price_journal/entries/payload_fixture.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"

namespace bw {
namespace {

// Entry and head are left unset for signing to fill. No execution id is set here either: it comes
// from the envelope.
PriceExecutionAppend prepared_append() {
  PriceExecutionAppend append;
  append.key_hash = std::string(64, 'b');
  append.rig_id = "42";
  append.envelope = journal_test::unsigned_envelope(journal_test::all_payloads()[1]);
  append.phase = ExecutionPhase::Prepared;
  return append;
}

TEST(PriceExecutionAppend, SignedAppendPassesTheCommitCheckOnce) {
  const JournalHead head = journal_test::genesis(4);
  auto signed_append = sign_price_journal_entry(prepared_append(), head, 6,
                                                testing::installation_key(),
                                                testing::installation_verifier());
  ASSERT_TRUE(signed_append.ok());
  // Both are optional and are dereferenced below, so the test has to stop here if either is
  // missing.
  ASSERT_TRUE(signed_append->entry && signed_append->head);
  // The digest is taken over the envelope in the signed result, not over the unsigned one that was
  // passed in.
  EXPECT_EQ(signed_append->entry->envelope_digest,
            price_envelope_digest(signed_append->envelope).value());
  EXPECT_EQ(signed_append->entry->execution_id, "execution-0123456789");
  auto next = check_price_execution_append(*signed_append, &head, testing::installation_verifier());
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, *signed_append->head);

  // Signing twice is refused; the checks run on what the commit finds.
  auto again = sign_price_journal_entry(*signed_append, head, 7, testing::installation_key(),
                                        testing::installation_verifier());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ProfileErrorKind::Conflict);

  using Change = std::function<void(PriceExecutionAppend&)>;
  struct Case {
    const char* what;
    Change change;
    ProfileErrorKind kind;
  };
  const Case cases[] = {
      {"no entry", [](PriceExecutionAppend& a) { a.entry.reset(); }, ProfileErrorKind::Binding},
      {"no head", [](PriceExecutionAppend& a) { a.head.reset(); }, ProfileErrorKind::Binding},
      {"envelope changed after signing",
       [](PriceExecutionAppend& a) { a.envelope.recorded_at += 1; }, ProfileErrorKind::Binding},
      {"other phase", [](PriceExecutionAppend& a) { a.phase = ExecutionPhase::ClaimStarted; },
       ProfileErrorKind::Binding},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy. The altered recorded_at gives the envelope a digest that the
    // entry does not carry.
    PriceExecutionAppend append = *signed_append;
    c.change(append);
    auto checked = check_price_execution_append(append, &head, testing::installation_verifier());
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error().kind, c.kind) << c.what;
  }
  auto no_journal =
      check_price_execution_append(*signed_append, nullptr, testing::installation_verifier());
  ASSERT_FALSE(no_journal.ok());
  EXPECT_EQ(no_journal.error().kind, ProfileErrorKind::RecoveryRequired);
}

}  // namespace
}  // namespace bw
