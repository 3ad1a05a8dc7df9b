#include "profile/automation/checks/cycle_reads.h"

#include <utility>
#include <vector>

#include "profile/automation/tables/automation_reads.h"
#include "profile/automation/tables/stored_columns.h"

namespace bw {
namespace {

constexpr std::string_view kCycleRow =
    "SELECT policy_digest,scope_digest,head_revision,stop_generation,started_at,started_generation,\n"
    "collection,collection_sha256,recommendation_request,recommendation_request_sha256,\n"
    "recommendation_reply,recommendation_reply_sha256,held_code,prepared,prepared_sha256,\n"
    "terminal_outcome,terminal_at,terminal_detail,terminal_generation\n"
    "FROM bw_native_automation_cycles WHERE cycle_id=?1";
constexpr std::string_view kLatestHistory =
    "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation\n"
    "FROM bw_native_automation_history ORDER BY history_id DESC LIMIT 1";

Err<ProfileError> binding() { return profile_error(ProfileErrorKind::Binding); }

using OptionalBytes = std::optional<std::vector<std::uint8_t>>;
using OptionalText = std::optional<std::string>;

// A stage document and its digest column, present together or not at all.
struct StagePair {
  OptionalBytes document;
  OptionalText sha256;

  bool apart() const { return document.has_value() != sha256.has_value(); }
  std::optional<DigestedDocument> take() {
    if (!document) return std::nullopt;
    return DigestedDocument{std::move(*document), std::move(*sha256)};
  }
};

ProfileResult<StagePair> stage_pair(const StatementUse& row, int document_column) {
  auto document = optional_blob_column(row, document_column);
  if (!document) return Err{document.error()};
  auto sha256 = optional_text_column(row, document_column + 1);
  if (!sha256) return Err{sha256.error()};
  return StagePair{std::move(*document), std::move(*sha256)};
}

}  // namespace

ProfileResult<AutomationCycle> read_automation_cycle(SqliteConnection& db, std::uint64_t generation,
                                                     const std::string& cycle_id) {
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
  auto use = db.statement(kCycleRow);
  if (!use) return Err{use.error()};
  if (auto bound = use->bind(1, cycle_id); !bound) return Err{bound.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  auto policy = use->text_column(0);
  if (!policy) return Err{policy.error()};
  auto scope = use->text_column(1);
  if (!scope) return Err{scope.error()};
  auto revision = use->count_column(2);
  if (!revision) return Err{revision.error()};
  auto stop = use->count_column(3);
  if (!stop) return Err{stop.error()};
  auto started = use->count_column(4);
  if (!started) return Err{started.error()};
  auto started_generation = use->count_column(5);
  if (!started_generation) return Err{started_generation.error()};
  StagePair* pairs[] = {&stored.collection, &stored.request, &stored.reply};
  for (int i = 0; i < 3; ++i) {
    auto pair = stage_pair(*use, 6 + 2 * i);
    if (!pair) return Err{pair.error()};
    *pairs[i] = std::move(*pair);
  }
  auto held = optional_text_column(*use, 12);
  if (!held) return Err{held.error()};
  auto prepared_pair = stage_pair(*use, 13);
  if (!prepared_pair) return Err{prepared_pair.error()};
  auto outcome = optional_text_column(*use, 15);
  if (!outcome) return Err{outcome.error()};
  auto at = optional_count_column(*use, 16);
  if (!at) return Err{at.error()};
  auto detail = optional_text_column(*use, 17);
  if (!detail) return Err{detail.error()};
  auto terminal_generation = optional_count_column(*use, 18);
  if (!terminal_generation) return Err{terminal_generation.error()};

  if (!is_within_generation(*started_generation, generation)) return binding();
  if (stored.collection.apart() || stored.request.apart() || stored.reply.apart()) return binding();
  if (stored.reply.document.has_value() != stored.request.document.has_value()) return binding();
  if (prepared_pair->apart()) return binding();
  const bool terminal = outcome->has_value();
  if (at->has_value() != terminal || detail->has_value() != terminal ||
      terminal_generation->has_value() != terminal) {
    return binding();
  }
  if (*terminal_generation &&
      (**terminal_generation < *started_generation || **terminal_generation > generation)) {
    return binding();
  }
  stored.policy_digest = std::move(*policy);
  stored.scope_digest = std::move(*scope);
  stored.head_revision = *revision;
  stored.stop_generation = *stop;
  stored.started_at = *started;
  stored.started_generation = *started_generation;
  stored.held_code = std::move(*held);
  stored.prepared = std::move(*prepared_pair);
  stored.terminal_outcome = std::move(*outcome);
  stored.terminal_at = *at;
  stored.terminal_detail = std::move(*detail);
  return stored;
}

// The cycle's policy names the scope the cycle started under; each policy
// is read and verified once per `verified`.
ProfileStatus check_cycle_scope(SqliteConnection& db, std::uint64_t generation, const CycleStart& start,
                                VerifiedPolicyScopes& verified) {
  auto known = verified.find(start.policy_digest);
  if (known == verified.end()) {
    auto policy = read_automation_policy(db, generation, start.policy_digest);
    if (!policy) return Err{policy.error()};
    known = verified.emplace(start.policy_digest, std::move(policy->scope_digest)).first;
  }
  if (known->second != start.scope_digest) return binding();
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<AutomationCycle> read_automation_cycle(SqliteConnection& db, std::uint64_t generation,
                                                     const std::string& cycle_id, VerifiedPolicyScopes& verified) {
  auto stored = read_cycle_row(db, generation, cycle_id);
  if (!stored) return Err{stored.error()};
  AutomationCycle cycle;
  cycle.started_generation = stored->started_generation;
  cycle.held_code = std::move(stored->held_code);

  auto start = new_cycle_reference(cycle_id, std::move(stored->policy_digest), std::move(stored->scope_digest),
                                   as_signed(stored->head_revision), as_signed(stored->stop_generation),
                                   as_signed(stored->started_at));
  if (!start) return Err{start.error()};
  cycle.start = std::move(*start);
  if (auto scoped = check_cycle_scope(db, generation, cycle.start, verified); !scoped) return Err{scoped.error()};

  if (stored->terminal_outcome) {
    auto terminal =
        parse_cycle_terminal(*stored->terminal_outcome, *stored->terminal_at, std::move(*stored->terminal_detail));
    if (!terminal) return Err{terminal.error()};
    cycle.terminal = std::move(*terminal);
  }

  cycle.collection = stored->collection.take();
  cycle.recommendation_request = stored->request.take();
  cycle.recommendation_reply = stored->reply.take();
  cycle.prepared = stored->prepared.take();
  for (const auto* document :
       {&cycle.collection, &cycle.recommendation_request, &cycle.recommendation_reply, &cycle.prepared}) {
    if (!*document) continue;
    if (auto checked = check_digested_document(**document); !checked) return Err{checked.error()};
  }
  return cycle;
}

ProfileResult<std::optional<AutomationHistoryEntry>> latest_automation_history(SqliteConnection& db,
                                                                               std::uint64_t generation) {
  AutomationHistoryEntry entry;
  std::string outcome_text;
  {
    auto use = db.statement(kLatestHistory);
    if (!use) return Err{use.error()};
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) return std::optional<AutomationHistoryEntry>{};
    auto history_id = use->count_column(0);
    if (!history_id) return Err{history_id.error()};
    auto cycle_id = use->text_column(1);
    if (!cycle_id) return Err{cycle_id.error()};
    auto outcome = use->text_column(2);
    if (!outcome) return Err{outcome.error()};
    auto terminal_at = use->count_column(3);
    if (!terminal_at) return Err{terminal_at.error()};
    auto detail_code = use->text_column(4);
    if (!detail_code) return Err{detail_code.error()};
    auto recorded_generation = use->count_column(5);
    if (!recorded_generation) return Err{recorded_generation.error()};

    if (!is_within_generation(*recorded_generation, generation) || *history_id == 0) return binding();
    entry.history_id = *history_id;
    entry.cycle_id = std::move(*cycle_id);
    entry.terminal_at = *terminal_at;
    entry.detail_code = std::move(*detail_code);
    outcome_text = std::move(*outcome);
  }
  auto cycle = read_automation_cycle(db, generation, entry.cycle_id);
  if (!cycle) return Err{cycle.error()};
  auto outcome = parse_history_outcome(outcome_text);
  if (!outcome) return Err{outcome.error()};
  entry.outcome = *outcome;
  // count_column gave a time of at most 2^63 - 1.
  if (!history_agrees_with_terminal(cycle->terminal, entry.outcome, static_cast<std::int64_t>(entry.terminal_at),
                                    entry.detail_code)) {
    return binding();
  }
  entry.cycle = std::move(*cycle);
  return std::optional<AutomationHistoryEntry>{std::move(entry)};
}

}  // namespace bw
