/*
 * Signs five steps of two executions into one chain, splits the entries by execution and rechains
 * each part as a journal of its own. Each rechained part is then replayed through
 * extend_journal_chain, whose tail must equal the rechained head's. Signing moves the caller's
 * head forward, so the old head that supplies the registration and generation stands after the
 * last of the five steps. A part keeps its phases, envelope digests and generations, while its
 * sequences start again at 1.
 */
#include "profile/price_journal/head/journal_rechain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/price_journal/head/journal_step.h"
#include "profile/price_journal/tables/journal_chain.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"

namespace bw {
namespace {

using journal_test::genesis;

// Two executions whose phases interleave in one chain, as a finished road
// and an open one do in the live journal.
std::vector<JournalEntry> interleaved(JournalHead& head) {
  const struct {
    const char* id;
    ExecutionPhase phase;
    char digest;
  } steps[] = {{"done", ExecutionPhase::Prepared, 'a'},    {"open", ExecutionPhase::Prepared, 'b'},
               {"done", ExecutionPhase::ClaimStarted, 'c'}, {"open", ExecutionPhase::ClaimStarted, 'd'},
               {"done", ExecutionPhase::Terminal, 'e'}};
  std::vector<JournalEntry> entries;
  // Generations rise by three a step: from a starting g, "done" gets g+3, g+9 and g+15, and "open"
  // gets g+6 and g+12. The uneven gaps would show a rechain that renumbered them.
  std::uint64_t generation = head.generation;
  for (const auto& s : steps) {
    auto step = sign_price_journal_step(head, JournalStep{s.id, s.phase, std::string(64, s.digest)}, generation += 3,
                                        testing::installation_key(), testing::installation_verifier());
    EXPECT_TRUE(step.ok());
    entries.push_back(step->entry);
    // The next step has to be signed over the head this one produced. As head is a reference, the
    // caller ends up with the final head, at g+15.
    head = step->head;
  }
  return entries;
}

std::vector<JournalEntry> of(const std::vector<JournalEntry>& entries, const std::string& id) {
  std::vector<JournalEntry> out;
  for (const auto& e : entries) {
    // Entries keep their relative order, and with it the rising generations the rechain is given.
    if (e.execution_id == id) out.push_back(e);
  }
  return out;
}

TEST(JournalRechain, EachPartReplaysToItsOwnHeadKeepingPhasesAndGenerations) {
  JournalHead old = genesis(4);
  const std::vector<JournalEntry> all = interleaved(old);
  const ArchiveTip tip{2, std::string(64, 'f')};
  for (const std::string id : {"done", "open"}) {
    SCOPED_TRACE(id);
    const std::vector<JournalEntry> part = of(all, id);
    auto rechained = rechain_journal_entries(part, old.registration, tip, old.generation,
                                             testing::installation_key(), testing::installation_verifier());
    ASSERT_TRUE(rechained.ok()) << profile_error_debug_text(rechained.error());
    ASSERT_EQ(rechained->entries.size(), part.size());
    JournalChain chain;
    for (std::size_t i = 0; i < part.size(); ++i) {
      const JournalEntry& e = rechained->entries[i];
      EXPECT_EQ(e.sequence, i + 1);
      EXPECT_EQ(e.execution_id, part[i].execution_id);
      EXPECT_EQ(e.column, part[i].column);
      EXPECT_EQ(e.envelope_digest, part[i].envelope_digest);
      EXPECT_EQ(e.generation, part[i].generation);
      ASSERT_TRUE(extend_journal_chain(chain, static_cast<std::int64_t>(i + 1), e, old.generation).ok());
    }
    const JournalHead& head = rechained->head;
    EXPECT_TRUE(verify_price_journal_head(head, testing::installation_verifier()).ok());
    EXPECT_EQ(head.sequence, part.size());
    EXPECT_EQ(head.execution_count, 1u);
    EXPECT_EQ(head.tail_digest, chain.tail);
    // For "open" this is g+12, below the g+15 passed in as old.generation: the head takes the
    // generation of its last entry, not the argument.
    EXPECT_EQ(head.generation, part.back().generation);
    EXPECT_EQ(head.archive, tip);
    // The next phase follows the part's head as any journal's.
    EXPECT_TRUE(sign_price_journal_step(head, JournalStep{id, ExecutionPhase::Readback, std::string(64, '9')},
                                        old.generation + 1, testing::installation_key(),
                                        testing::installation_verifier())
                    .ok());
  }
}

TEST(JournalRechain, AnEmptyPartIsAnEmptyHeadAndEntriesOutOfOrderRefuse) {
  JournalHead old = genesis(4);
  const std::vector<JournalEntry> all = interleaved(old);
  auto empty = rechain_journal_entries({}, old.registration, std::nullopt, 9, testing::installation_key(),
                                       testing::installation_verifier());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->head.sequence, 0u);
  // With no entry to take a generation from, the head carries the one passed in.
  EXPECT_EQ(empty->head.generation, 9u);
  // Their generations run g+6 then g+3, so the second entry falls behind the first.
  const std::vector<JournalEntry> backwards{all[1], all[0]};
  EXPECT_FALSE(rechain_journal_entries(backwards, old.registration, std::nullopt, 9, testing::installation_key(),
                                       testing::installation_verifier())
                   .ok());
}

}  // namespace
}  // namespace bw
