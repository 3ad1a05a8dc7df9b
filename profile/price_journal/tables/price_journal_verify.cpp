// The journal's check: every entry chained in order and the head agreeing
// with the executions' own digests.

#include "profile/price_journal/tables/price_tables.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "profile/price_journal/execution/execution_views.h"
#include "profile/price_journal/tables/journal_agreement.h"
#include "profile/price_journal/tables/journal_chain.h"
#include "profile/price_journal/tables/parallel_checks.h"
#include "profile/price_journal/tables/price_table_rows.h"
#include "profile/price_journal/tables/price_tables_detail.h"
#include "profile/price_journal/tables/price_tables_sql.h"

namespace bw {

using price_tables_detail::blob_text;
using price_tables_detail::check_head;
using price_tables_detail::check_journal_counts;
using price_tables_detail::fail;
using price_tables_detail::journal_agrees;
using price_tables_detail::journal_agrees_where_changed;
using price_tables_detail::kEntryBatch;
using price_tables_detail::Kind;
using price_tables_detail::prepared;
using price_tables_detail::snapshot_verifier;
using price_tables_detail::verify_journal_into;

namespace price_tables_detail {

// The journal and the head agree with the executions' own digests.
bool journal_agrees(const JournalHead& head, const JournalChain& chain,
                    const std::map<std::string, PhaseDigests>& expected, std::size_t executions) {
  std::uint64_t pairs = 0;
  // Counts the phases over all executions: two executions with 3 and 1 phases make 4, which the
  // head's filled_count must equal.
  for (const auto& [id, phases] : expected) pairs += phases.size();
  // Two executions with the same id collapse into one key of `expected`, so its size is compared
  // with the number of executions as well. An empty chain still has last_generation 0, so the
  // head's generation is compared only once an entry was chained.
  return chain.phases == expected && expected.size() == executions && head.execution_count == executions &&
         head.filled_count == pairs && head.tail_digest == chain.tail &&
         !(chain.last_sequence > 0 && head.generation != chain.last_generation);
}

bool journal_agrees_where_changed(const JournalHead& head, const JournalChain& chain,
                                  const std::map<std::string, PhaseDigests>& expected, std::size_t executions,
                                  const std::set<std::string>& changed) {
  // The loop below looks only at the changed ids; the sizes are a cheap test over the whole maps.
  if (chain.phases.size() != expected.size()) return false;
  for (const std::string& id : changed) {
    const auto in_chain = chain.phases.find(id);
    const auto in_expected = expected.find(id);
    const bool chained = in_chain != chain.phases.end();
    // A changed id may be missing from both maps, which counts as agreement; being in just one of
    // them does not.
    if (chained != (in_expected != expected.end())) return false;
    if (chained && !(in_chain->second == in_expected->second)) return false;
  }
  // The head's counts cover the whole journal, so the total is taken over every execution, not
  // only the changed ones.
  std::uint64_t pairs = 0;
  for (const auto& [id, phases] : expected) pairs += phases.size();
  return expected.size() == executions && head.execution_count == executions && head.filled_count == pairs &&
         head.tail_digest == chain.tail && !(chain.last_sequence > 0 && head.generation != chain.last_generation);
}

// Chains every journal row onto `chain` and collects the executions' digests in `expected`, then
// compares both with the head. On success the two are left filled for the caller; after a failure
// they may be partly filled. The comparison covers the whole of `expected`, so an id already in it
// that no execution has makes the result Binding.
ProfileStatus verify_journal_into(SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
                                  const std::vector<OpenPriceExecution>& executions, JournalChain& chain,
                                  std::map<std::string, PhaseDigests>& expected,
                                  std::vector<price_rows::RowDigests>* known_digests) {
  if (snapshot.head == nullptr) return fail(Kind::Binding);
  const JournalHead& head = *snapshot.head;
  BW_TRY(auto verifier, snapshot_verifier(snapshot));
  BW_TRY_STATUS(check_head(head, verifier, snapshot.store_generation));
  BW_TRY_STATUS(check_journal_counts(connection, head));
  {
    BW_TRY(auto s, prepared(connection, price_sql::kJournalRows, 0));
    // As the rows: read in batches, checked on a few threads, chained in order.
    std::vector<std::int64_t> sequences;
    std::vector<std::string> texts;
    for (bool more = true; more;) {
      sequences.clear();
      texts.clear();
      // A read error is held back until the rows read before it have been checked and chained, so
      // a bad row ahead of it gives its own error first, as it would if rows were handled one by
      // one.
      std::optional<ProfileError> stopped;
      while (texts.size() < kEntryBatch) {
        auto step = s.step();
        if (!step.ok()) {
          stopped = step.error();
          break;
        }
        if (!*step) break;
        auto sequence = s.int64_column(0);
        if (!sequence.ok()) {
          stopped = sequence.error();
          break;
        }
        auto entry_text = blob_text(s, 1);
        if (!entry_text.ok()) {
          stopped = entry_text.error();
          break;
        }
        sequences.push_back(*sequence);
        texts.push_back(std::move(entry_text).value());
      }
      // A short batch means that the rows ran out or reading stopped. When the row count is an
      // exact multiple of the batch size, one further pass reads nothing and ends the loop.
      more = texts.size() == kEntryBatch && !stopped;
      auto entries = price_rows::decode_framed_entries(texts, verifier);
      // One slot per entry, so the threads write to separate places and need no lock. A slot stays
      // empty where the entry did not decode.
      std::vector<std::optional<ProfileResult<std::string>>> digests(entries.size());
      auto thrown = run_replay_checks(entries.size(), [&](std::size_t i) {
        if (entries[i].ok()) digests[i].emplace(price_journal_entry_digest(*entries[i]));
      });
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // Must come before the digest is dereferenced below: an entry that failed to decode has
        // none.
        if (!entries[i].ok()) return Err{entries[i].error()};
        if (thrown[i]) std::rethrow_exception(thrown[i]);
        BW_TRY_STATUS(extend_journal_chain(chain, sequences[i], *entries[i], snapshot.store_generation,
                                           std::move(*digests[i])));
      }
      if (stopped) return Err{*stopped};
    }
  }
  // Each execution's digests re-encode its envelopes: taken on a few
  // threads, kept in order, the first failure in execution order returned.
  // The rows' decoding may have taken them already, one per execution.
  std::vector<price_rows::RowDigests> taken;
  // Digests are matched to executions by index alone, so the caller's are used only when the
  // counts are equal; otherwise all are taken afresh.
  const bool known = known_digests != nullptr && known_digests->size() == executions.size();
  std::vector<price_rows::RowDigests>& digests = known ? *known_digests : taken;
  if (!known) taken.resize(executions.size());
  auto thrown = run_replay_checks(executions.size(), [&](std::size_t i) {
    // Fills only the empty slots, so a digest already taken during decoding is not computed again.
    if (!digests[i]) digests[i].emplace(execution_phase_digests_of(executions[i]));
  });
  for (std::size_t i = 0; i < executions.size(); ++i) {
    if (thrown[i]) std::rethrow_exception(thrown[i]);
    if (!digests[i]->ok()) return Err{digests[i]->error()};
  }
  // Runs after every slot is known to hold a value, which the double dereference needs. The
  // digests are moved out, so a caller's known_digests should not be read for them afterwards.
  for (std::size_t i = 0; i < executions.size(); ++i) {
    expected[executions[i].execution_id()] = std::move(**digests[i]);
  }
  if (!journal_agrees(head, chain, expected, executions.size())) return fail(Kind::Binding);
  return Ok<ProfileError>();
}

}  // namespace price_tables_detail

}  // namespace bw
