/*
 * Loads one stored cycle, or the newest history row with its cycle, and refuses a row whose parts
 * contradict each other. A cycle passes through two stages: read_cycle_row copies the columns and
 * checks which are present together and their generations, then read_automation_cycle builds the
 * records, compares the policy's scope and verifies the documents. The second stage dereferences
 * optionals on the strength of the first, so the order matters. The history read takes its row
 * first, then runs the full cycle read for the cycle it names and compares the two.
 */
#include "profile/automation/checks/cycle_reads.h"

#include <utility>
#include <vector>

#include "profile/automation/tables/automation_reads.h"
#include "profile/automation/tables/stored_columns.h"

namespace bw {
namespace {

// The columns are read by position: 0 to 5 the start, 6 to 11 three document and digest pairs, 12
// held_code, 13 and 14 the prepared pair, 15 to 18 the terminal. Adding or moving a column here
// means changing the numbers in read_cycle_row.
constexpr std::string_view kCycleRow =
    "SELECT policy_digest,scope_digest,head_revision,stop_generation,started_at,started_generation,\n"
    "collection,collection_sha256,recommendation_request,recommendation_request_sha256,\n"
    "recommendation_reply,recommendation_reply_sha256,held_code,prepared,prepared_sha256,\n"
    "terminal_outcome,terminal_at,terminal_detail,terminal_generation\n"
    "FROM bw_native_automation_cycles WHERE cycle_id=?1";
constexpr std::string_view kLatestHistory =
    "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation\n"
    "FROM bw_native_automation_history ORDER BY history_id DESC LIMIT 1";

using OptionalBytes = std::optional<std::vector<std::uint8_t>>;
using OptionalText = std::optional<std::string>;

// A stage document and its digest column, present together or not at all.
struct StagePair {
  OptionalBytes document;
  OptionalText sha256;

  // True when exactly one of the two columns is NULL.
  bool apart() const { return document.has_value() != sha256.has_value(); }
  // Moves the pair out, so it is good for one call. Only the document is tested before both are
  // dereferenced; apart() must have been found false first.
  std::optional<DigestedDocument> take() {
    if (!document) return std::nullopt;
    return DigestedDocument{std::move(*document), std::move(*sha256)};
  }
};

// document_column is the first of two adjacent columns; the digest is taken from the one after it.
ProfileResult<StagePair> stage_pair(const StatementUse& row, int document_column) {
  BW_TRY((auto [document, sha256]), row.columns<OptionalBytes, OptionalText>(document_column));
  return StagePair{std::move(document), std::move(sha256)};
}

}  // namespace

ProfileResult<AutomationCycle> read_automation_cycle(SqliteConnection& db, std::uint64_t generation,
                                                     const std::string& cycle_id) {
  // The map lives for this call only, so two calls of this overload verify the same policy twice.
  // A caller that reads many cycles passes its own map.
  VerifiedPolicyScopes verified;
  return read_automation_cycle(db, generation, cycle_id, verified);
}

namespace {

// One cycle's row as stored, its columns checked against each other and
// against the store's generation.
struct CycleRow {
  std::string policy_digest;
  std::string scope_digest;
  std::uint64_t head_revision = 0;
  std::uint64_t stop_generation = 0;
  std::uint64_t started_at = 0;
  std::uint64_t started_generation = 0;
  OptionalText held_code;
  StagePair collection;
  StagePair request;
  StagePair reply;
  StagePair prepared;
  OptionalText terminal_outcome;
  std::optional<std::uint64_t> terminal_at;
  OptionalText terminal_detail;
};

ProfileResult<CycleRow> read_cycle_row(SqliteConnection& db, std::uint64_t generation, const std::string& cycle_id) {
  CycleRow stored;
  BW_TRY(auto use, db.statement(kCycleRow));
  BW_TRY_STATUS(use.bind(1, cycle_id));
  // step_row demands a row, so an unknown cycle_id fails here instead of giving an empty record.
  BW_TRY_STATUS(use.step_row());
  BW_TRY((auto [policy, scope, revision, stop, started, started_generation]),
         use.columns<std::string, std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>());
  StagePair* pairs[] = {&stored.collection, &stored.request, &stored.reply};
  for (int i = 0; i < 3; ++i) {
    // i of 0, 1 and 2 gives columns 6, 8 and 10, in the order of the pointers above.
    BW_TRY(*pairs[i], stage_pair(use, 6 + 2 * i));
  }
  BW_TRY((auto [held]), use.columns<OptionalText>(12));
  BW_TRY(StagePair prepared_pair, stage_pair(use, 13));
  BW_TRY((auto [outcome, at, detail, terminal_generation]),
         use.columns<OptionalText, std::optional<std::uint64_t>, OptionalText, std::optional<std::uint64_t>>(15));

  if (!is_within_generation(started_generation, generation)) return profile_binding();
  if (stored.collection.apart() || stored.request.apart() || stored.reply.apart()) return profile_binding();
  // Neither pair is apart at this point, so comparing the documents alone settles that request and
  // reply are stored together.
  if (stored.reply.document.has_value() != stored.request.document.has_value()) return profile_binding();
  if (prepared_pair.apart()) return profile_binding();
  // The outcome decides whether the cycle has ended; the other three terminal columns must all be
  // set with it or all be NULL with it. This is what lets the caller dereference the time and the
  // detail after testing only the outcome.
  const bool terminal = outcome.has_value();
  if (at.has_value() != terminal || detail.has_value() != terminal || terminal_generation.has_value() != terminal) {
    return profile_binding();
  }
  // With a start in generation 5 and a bound of 9, a terminal generation of 5 to 9 passes, while 4
  // or 10 is Binding.
  if (terminal_generation && (*terminal_generation < started_generation || *terminal_generation > generation)) {
    return profile_binding();
  }
  stored.policy_digest = std::move(policy);
  stored.scope_digest = std::move(scope);
  stored.head_revision = revision;
  stored.stop_generation = stop;
  stored.started_at = started;
  stored.started_generation = started_generation;
  stored.held_code = std::move(held);
  stored.prepared = std::move(prepared_pair);
  stored.terminal_outcome = std::move(outcome);
  stored.terminal_at = at;
  stored.terminal_detail = std::move(detail);
  return stored;
}

// The cycle's policy names the scope the cycle started under; each policy
// is read and verified once per `verified`.
ProfileStatus check_cycle_scope(SqliteConnection& db, std::uint64_t generation, const CycleStart& start,
                                VerifiedPolicyScopes& verified) {
  auto known = verified.find(start.policy_digest);
  if (known == verified.end()) {
    // A failed read returns from here, before the emplace, which keeps unverified policies out of
    // the map.
    BW_TRY(auto policy, read_automation_policy(db, generation, start.policy_digest));
    known = verified.emplace(start.policy_digest, std::move(policy.scope_digest)).first;
  }
  // Compared for a remembered policy too: two cycles can name one policy, and each must carry that
  // policy's scope itself.
  if (known->second != start.scope_digest) return profile_binding();
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<AutomationCycle> read_automation_cycle(SqliteConnection& db, std::uint64_t generation,
                                                     const std::string& cycle_id, VerifiedPolicyScopes& verified) {
  BW_TRY(CycleRow stored, read_cycle_row(db, generation, cycle_id));
  AutomationCycle cycle;
  cycle.started_generation = stored.started_generation;
  cycle.held_code = std::move(stored.held_code);

  // The forms of the id, the digests and the start time are checked here, before the policy is
  // looked up by its digest.
  BW_TRY(cycle.start, new_cycle_reference(cycle_id, std::move(stored.policy_digest), std::move(stored.scope_digest),
                                          as_signed(stored.head_revision), as_signed(stored.stop_generation),
                                          as_signed(stored.started_at)));
  BW_TRY_STATUS(check_cycle_scope(db, generation, cycle.start, verified));

  if (stored.terminal_outcome) {
    BW_TRY(cycle.terminal,
           parse_cycle_terminal(*stored.terminal_outcome, *stored.terminal_at, std::move(*stored.terminal_detail)));
  }

  // read_cycle_row has already refused pairs that are apart, as take() requires.
  cycle.collection = stored.collection.take();
  cycle.recommendation_request = stored.request.take();
  cycle.recommendation_reply = stored.reply.take();
  cycle.prepared = stored.prepared.take();
  // The loop goes over pointers so that the documents are not copied; each points to an optional,
  // hence the double dereference below.
  for (const auto* document :
       {&cycle.collection, &cycle.recommendation_request, &cycle.recommendation_reply, &cycle.prepared}) {
    // A stage without a document is valid and has nothing to verify.
    if (!*document) continue;
    BW_TRY_STATUS(check_digested_document(**document));
  }
  return cycle;
}

ProfileResult<std::optional<AutomationHistoryEntry>> latest_automation_history(SqliteConnection& db,
                                                                               std::uint64_t generation) {
  AutomationHistoryEntry entry;
  std::string outcome_text;
  {
    // The block ends this statement's use before the cycle read runs statements of its own; what
    // is needed later is moved out of it.
    BW_TRY(auto use, db.statement(kLatestHistory));
    BW_TRY(const bool found, use.step());
    // An empty history is a success without an entry, not an error.
    if (!found) return std::optional<AutomationHistoryEntry>{};
    BW_TRY((auto [history_id, cycle_id, outcome, terminal_at, detail_code, recorded_generation]),
           use.columns<std::uint64_t, std::string, std::string, std::uint64_t, std::string, std::uint64_t>());

    if (!is_within_generation(recorded_generation, generation) || history_id == 0) return profile_binding();
    entry.history_id = history_id;
    entry.cycle_id = std::move(cycle_id);
    entry.terminal_at = terminal_at;
    entry.detail_code = std::move(detail_code);
    outcome_text = std::move(outcome);
  }
  BW_TRY(AutomationCycle cycle, read_automation_cycle(db, generation, entry.cycle_id));
  BW_TRY(entry.outcome, parse_history_outcome(outcome_text));
  // count_column gave a time of at most 2^63 - 1.
  if (!history_agrees_with_terminal(cycle.terminal, entry.outcome, static_cast<std::int64_t>(entry.terminal_at),
                                    entry.detail_code)) {
    return profile_binding();
  }
  // Moved in last, because the comparison above still reads the cycle's terminal.
  entry.cycle = std::move(cycle);
  return std::optional<AutomationHistoryEntry>{std::move(entry)};
}

}  // namespace bw
