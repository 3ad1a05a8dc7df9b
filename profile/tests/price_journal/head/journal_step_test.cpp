/*
 * Exercises the two halves of a journal append: signing builds an entry and its successor head
 * from the current head, and the commit check later compares that pair with the head and step it
 * is given. The tests chain the two by making each checked head the current one for the next step.
 * Refusal cases edit a head and sign it again, so that the edited field and not a broken signature
 * is what gets refused. Most refusals are of kind Binding; reached limits and an absent head have
 * errors of their own.
 */
#include "profile/price_journal/head/journal_step.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "profile/store/database/profile_generation.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"

namespace bw {
namespace {

using journal_test::genesis;
using journal_test::signed_as_is;

// The digest is one character repeated 64 times, so two steps differ in their envelope exactly
// when their characters differ.
JournalStep step(std::string execution_id, ExecutionPhase phase, char digest = 'e') {
  return {std::move(execution_id), phase, std::string(64, digest)};
}

// Signs with the matching key and verifier pair; the test of a foreign key calls
// sign_price_journal_step directly instead.
ProfileResult<SignedJournalStep> sign(const JournalHead& head, const JournalStep& s,
                                      std::uint64_t generation) {
  return sign_price_journal_step(head, s, generation, testing::installation_key(),
                                 testing::installation_verifier());
}

TEST(PriceJournalStep, FirstAppendStartsTheChain) {
  const JournalHead head = genesis(4);
  const JournalStep first = step("exec-1", ExecutionPhase::Prepared);
  auto signed_step = sign(head, first, 6);
  ASSERT_TRUE(signed_step.ok());
  const JournalEntry& entry = signed_step->entry;
  EXPECT_EQ(entry.domain, "velmorant.brackenway.provider-price-journal/v2");
  EXPECT_EQ(entry.sequence, 1U);
  // A first entry has no predecessor, so its link is 64 zeros. It is still tied to the genesis
  // head through previous_head_digest.
  EXPECT_EQ(entry.previous_digest, std::string(64, '0'));
  EXPECT_EQ(entry.previous_head_digest, price_journal_head_digest(head).value());
  EXPECT_EQ(entry.execution_id, "exec-1");
  EXPECT_EQ(entry.column, "prepared");
  EXPECT_EQ(entry.envelope_digest, first.envelope_digest);
  EXPECT_EQ(entry.generation, 6U);
  const JournalHead& next = signed_step->head;
  EXPECT_EQ(next.sequence, 1U);
  EXPECT_EQ(next.execution_count, 1U);
  EXPECT_EQ(next.filled_count, 1U);
  EXPECT_EQ(next.tail_digest, price_journal_entry_digest(entry).value());
  EXPECT_EQ(next.generation, 6U);
  EXPECT_TRUE(same_nonce_store_binding(next.registration, head.registration));

  // The expected step is passed apart from the signed one, so the check can compare the two. What
  // it returns is the head that becomes current after the commit.
  auto checked = check_price_journal_step(*signed_step, &head, first, testing::installation_verifier());
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(*checked, next);
}

// Only a rotation moves the sealed history's tip: every step keeps it, and
// a step that moved it is refused at commit.
TEST(PriceJournalStep, EveryStepKeepsTheArchiveTip) {
  auto head = make_genesis_journal_head(4, journal_test::registration(), testing::installation_key(),
                                        testing::installation_verifier(), ArchiveTip{2, std::string(64, 'b')});
  ASSERT_TRUE(head.ok());
  const JournalStep first = step("exec-1", ExecutionPhase::Prepared);
  auto signed_step = sign(*head, first, 6);
  ASSERT_TRUE(signed_step.ok());
  EXPECT_EQ(signed_step->head.archive, head->archive);
  ASSERT_TRUE(check_price_journal_step(*signed_step, &*head, first, testing::installation_verifier()).ok());
  SignedJournalStep moved = *signed_step;
  moved.head.archive = ArchiveTip{3, std::string(64, 'b')};
  // Signed again after the edit: with the old signature the refusal would prove nothing about the
  // tip.
  moved.head = signed_as_is(moved.head);
  auto refused = check_price_journal_step(moved, &*head, first, testing::installation_verifier());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ProfileErrorKind::Binding);
}

TEST(PriceJournalStep, ExecutionsAndCellsAreCountedAlongTheChain) {
  JournalHead head = genesis(1);
  std::uint64_t generation = head.generation;
  const JournalStep steps[] = {
      step("a", ExecutionPhase::Prepared, '1'),    step("a", ExecutionPhase::ClaimStarted, '2'),
      step("b", ExecutionPhase::Prepared, '3'),    step("a", ExecutionPhase::ServerClaim, '4'),
      step("b", ExecutionPhase::Terminal, '5'),
  };
  // The steps run a, a, b, a, b, and only a Prepared step opens an execution. The count therefore
  // goes to 1 at the first step and to 2 at the third, while the filled cells grow by one at every
  // step.
  const std::uint64_t executions[] = {1, 1, 2, 2, 2};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    auto signed_step = sign(head, steps[i], ++generation);
    ASSERT_TRUE(signed_step.ok()) << i;
    EXPECT_EQ(signed_step->entry.previous_digest, head.tail_digest) << i;
    auto next = check_price_journal_step(*signed_step, &head, steps[i],
                                         testing::installation_verifier());
    ASSERT_TRUE(next.ok()) << i;
    EXPECT_EQ(next->sequence, i + 1);
    EXPECT_EQ(next->filled_count, i + 1);
    EXPECT_EQ(next->execution_count, executions[i]);
    // The step is announced once: the same entry does not follow the new head.
    auto replayed = check_price_journal_step(*signed_step, &*next, steps[i],
                                             testing::installation_verifier());
    ASSERT_FALSE(replayed.ok());
    EXPECT_EQ(replayed.error().kind, ProfileErrorKind::Binding);
    // The next step must be signed over this head, or its previous_digest would not match the
    // tail.
    head = *next;
  }
}

TEST(PriceJournalStep, SigningRefusesGenerationsAndReachedLimits) {
  const JournalHead head = genesis(4);
  const JournalStep prepared = step("x", ExecutionPhase::Prepared);
  const JournalStep readback = step("x", ExecutionPhase::Readback);

  // The limits are reached by writing the counts into a head, without appending thousands of
  // entries. Sequence and filled_count move together because each step fills one cell.
  JournalHead full_entries = head;
  full_entries.sequence = full_entries.filled_count = kMaxPriceJournalEntries;
  full_entries.execution_count = 100;
  full_entries.tail_digest = std::string(64, 'a');
  full_entries = signed_as_is(full_entries);
  JournalHead full_executions = full_entries;
  // One entry slot is left free so that a Prepared step meets the execution limit and not the
  // entry limit. The copied signature covers the old counts, so this head is signed again too.
  full_executions.sequence = full_executions.filled_count = kMaxPriceJournalEntries - 1;
  full_executions.execution_count = kMaxPriceExecutions;
  full_executions = signed_as_is(full_executions);
  JournalHead broken = head;
  broken.generation += 1;  // the signature no longer covers it

  struct Case {
    const char* what;
    const JournalHead* head;
    JournalStep step;
    std::uint64_t generation;
    // The whole error is compared, not just its kind, which tells the two reached limits apart.
    ProfileError error;
  };
  // A generation must be above the head's and below 2^53, so both bounds themselves are refused.
  // The limit cases use 20, which lies inside that range and leaves the counts as the reason.
  const Case cases[] = {
      {"generation equal to the head's", &head, prepared, head.generation,
       {ProfileErrorKind::Binding}},
      {"generation 2^53", &head, prepared, kGenerationLimit, {ProfileErrorKind::Binding}},
      {"journal at 36,864 entries", &full_entries, readback, 20,
       limit_reached(LifetimeLimit::JournalEntries).code},
      {"4,097th execution", &full_executions, prepared, 20,
       limit_reached(LifetimeLimit::PriceExecutions).code},
      {"current head that does not verify", &broken, prepared, 20, {ProfileErrorKind::Binding}},
  };
  for (const auto& c : cases) {
    auto signed_step = sign(*c.head, c.step, c.generation);
    ASSERT_FALSE(signed_step.ok()) << c.what;
    EXPECT_EQ(signed_step.error(), c.error) << c.what;
  }
  // The last generation below 2^53, and a later phase at 4,096 executions.
  EXPECT_TRUE(sign(head, prepared, kGenerationLimit - 1).ok());
  // Readback belongs to an execution already counted, so it passes with the executions full: the
  // entries go from 36,863 to 36,864 and the executions stay at 4,096.
  auto later_phase = sign(full_executions, readback, 20);
  ASSERT_TRUE(later_phase.ok());
  EXPECT_EQ(later_phase->head.sequence, kMaxPriceJournalEntries);
  EXPECT_EQ(later_phase->head.execution_count, kMaxPriceExecutions);
  // A key that is not the profile's is caught by the verify after signing.
  auto foreign = sign_price_journal_step(head, prepared, 6, testing::service_key(),
                                         testing::installation_verifier());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().kind, ProfileErrorKind::Binding);
}

TEST(PriceJournalStep, CommitCheckRefusesAnyDeparture) {
  const JournalHead head = genesis(4);
  const JournalStep prepared = step("x", ExecutionPhase::Prepared);
  const SignedJournalStep good = sign(head, prepared, 6).value();
  // Another step committed in between: the append was built on a stale head.
  const JournalHead moved = sign(head, step("y", ExecutionPhase::Prepared), 6).value().head;

  // Works on a copy of the good step, so the cases do not affect each other. The entry stays
  // untouched and only the head departs from it.
  auto with_head = [&](const std::function<void(JournalHead&)>& change) {
    SignedJournalStep s = good;
    change(s.head);
    s.head = signed_as_is(s.head);
    return s;
  };
  struct Case {
    const char* what;
    SignedJournalStep signed_step;
    const JournalHead* current;
    JournalStep step;
  };
  // The first four cases keep the good step and change what it is checked against. The last four
  // change the signed head itself; in the final one the head says generation 7 while the entry
  // says 6.
  const Case cases[] = {
      {"stale current head", good, &moved, prepared},
      {"other execution", good, &head, step("z", ExecutionPhase::Prepared)},
      {"other phase", good, &head, step("x", ExecutionPhase::Armed)},
      {"other envelope", good, &head, step("x", ExecutionPhase::Prepared, 'f')},
      {"registration changed",
       with_head([](JournalHead& h) { h.registration.database.file_index += 1; }), &head, prepared},
      {"execution not counted",
       with_head([](JournalHead& h) { h.execution_count = 0; }), &head, prepared},
      {"other tail", with_head([](JournalHead& h) { h.tail_digest = std::string(64, 'c'); }),
       &head, prepared},
      {"head generation apart from the entry's",
       with_head([](JournalHead& h) { h.generation = 7; }), &head, prepared},
  };
  for (const auto& c : cases) {
    auto checked =
        check_price_journal_step(c.signed_step, c.current, c.step, testing::installation_verifier());
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error().kind, ProfileErrorKind::Binding) << c.what;
  }
  // With no current head there is nothing to compare the step with, and the error kind is
  // RecoveryRequired instead of Binding.
  auto no_head = check_price_journal_step(good, nullptr, prepared, testing::installation_verifier());
  ASSERT_FALSE(no_head.ok());
  EXPECT_EQ(no_head.error().kind, ProfileErrorKind::RecoveryRequired);
}

}  // namespace
}  // namespace bw
