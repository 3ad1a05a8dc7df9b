// The state a replay verified last, kept on the connection and continued
// over the rows changed since, so that most replays read only those.

#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/price_journal/tables/price_tables.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "profile/price_journal/execution/execution_views.h"
#include "profile/price_journal/tables/journal_chain.h"
#include "profile/price_journal/tables/price_replay_base.h"
#include "profile/price_journal/tables/price_replay_frame.h"
#include "profile/price_journal/tables/price_table_rows.h"
#include "profile/price_journal/tables/price_tables_detail.h"
#include "profile/price_journal/tables/price_tables_sql.h"
#include "profile/sqlite/kept_state_clock.h"

namespace bw {

using price_tables_detail::as_int64;
using price_tables_detail::blob_text;
using price_tables_detail::check_head;
using price_tables_detail::checked_execution_counts;
using price_tables_detail::Continue;
using price_tables_detail::continue_from_base;
using price_tables_detail::decode_counted_rows;
using price_tables_detail::journal_agrees_where_changed;
using price_tables_detail::journal_counts;
using price_tables_detail::keep_full_base;
using price_tables_detail::KnownRoom;
using price_tables_detail::loaded_executions;
using price_tables_detail::prepared;
using price_tables_detail::read_row;
using price_tables_detail::snapshot_verifier;

namespace price_tables_detail {

// The rows as load_price_executions reads them; from the state verified
// last when that is proven current (it then holds exactly what decoding
// every row gives), shared rather than copied.
ProfileResult<PriceExecutionList> loaded_executions(SqliteConnection& connection,
                                                    const PriceJournalSnapshot& snapshot,
                                                    std::optional<KnownRoom>* room) {
  BW_TRY(auto verifier, snapshot_verifier(snapshot));
  settle_price_replay_base(connection);
  if (auto known = continue_from_base(connection, snapshot, verifier, Continue::RowsOnly, room)) {
    return std::move(*known);
  }
  BW_TRY_STATUS(checked_execution_counts(connection, snapshot.store_generation));
  PriceReplayFrame frame;
  BW_TRY(auto decoded, decode_counted_rows(connection, verifier));
  return PriceExecutionList(std::move(decoded));
}

}  // namespace price_tables_detail

ProfileResult<PriceExecutionList> load_price_executions(SqliteConnection& connection,
                                                        const PriceJournalSnapshot& snapshot) {
  return loaded_executions(connection, snapshot);
}

namespace price_tables_detail {

namespace {

// The rows the log names since the kept state was taken.
struct LoggedChanges {
  std::set<std::int64_t> rows;      // execution rows inserted or updated
  std::set<std::int64_t> inserted;  // of which inserted
  std::set<std::int64_t> appended;  // journal rows appended
};

// A changed execution row, decoded, with the facts the counts read.
struct Changed {
  OpenPriceExecution execution;
  PriceReplayBase::RowFacts facts;
};

// Whether `base` can be continued at all: kept for this key, logged, fresh
// and settled.
bool base_applies(SqliteConnection& connection, const PriceReplayBase* base, const RowChangeLog* log,
                  const PriceJournalSnapshot& snapshot, const InstallationVerifier& verifier) {
  return base != nullptr && log != nullptr && snapshot.head != nullptr &&
         base->installation_key == verifier.public_key() && kept_state_fresh(base->full_replay_at) &&
         !price_replay_base_unsettled(connection, *base);
}

// Whether every change since `base` went through the log: nothing outside
// this connection wrote, nothing was rolled back under it, and the change
// counters moved together.
bool changes_all_logged(const PriceReplayBase& base, const PriceReplayBase& now) {
  return now.data_version == base.data_version && now.schema_version == base.schema_version &&
         now.doubts == base.doubts && !(base.inside_write && now.rollbacks != base.rollbacks) &&
         now.change_number >= base.change_number && now.total_changes >= base.total_changes &&
         static_cast<std::uint64_t>(now.total_changes - base.total_changes) ==
             now.change_number - base.change_number;
}

// The logged changes sorted by what they touched; none when an execution
// went or the journal changed other than by appending past the kept tail.
std::optional<LoggedChanges> sort_logged_changes(const RowChangeLog& log, const PriceReplayBase& base) {
  std::vector<LoggedRowChange> changes;
  if (!log.changes_since(base.change_number, changes)) return std::nullopt;
  LoggedChanges sorted;
  for (const LoggedRowChange& change : changes) {
    if (change.table == price_sql::kExecutionsTable) {
      if (change.operation == SQLITE_DELETE) return std::nullopt;
      if (change.operation == SQLITE_INSERT) sorted.inserted.insert(change.rowid);
      sorted.rows.insert(change.rowid);
    } else if (change.table == price_sql::kJournalTable) {
      if (change.operation != SQLITE_INSERT || change.rowid <= as_int64(base.chain.last_sequence)) {
        return std::nullopt;
      }
      sorted.appended.insert(change.rowid);
    }
  }
  return sorted;
}

// The kept chain extended over the journal rows appended since, each one
// read, decoded and verified; false when the rows read are not exactly
// those the log named.
bool extend_with_appended(SqliteConnection& connection, PriceReplayBase& base,
                          const std::set<std::int64_t>& appended, const InstallationVerifier& verifier,
                          std::uint64_t store_generation, std::set<std::string>& touched) {
  auto s = prepared(connection, price_sql::kJournalRowsAfter, 1);
  if (!s.ok() || !s->bind(1, as_int64(base.chain.last_sequence)).ok()) return false;
  std::size_t read = 0;
  for (;; ++read) {
    auto step = s->step();
    if (!step.ok()) return false;
    if (!*step) break;
    auto sequence = s->int64_column(0);
    if (!sequence.ok() || appended.count(*sequence) == 0) return false;
    auto text = blob_text(*s, 1);
    if (!text.ok() || text->empty() || *sequence <= 0) return false;
    base.journal_bytes += text->size();
    auto entry = price_rows::decode_framed_entry(*text, verifier);
    if (!entry.ok() || !extend_journal_chain(base.chain, *sequence, *entry, store_generation).ok()) {
      return false;
    }
    touched.insert(entry->execution_id);
  }
  return read == appended.size();
}

// Where each changed row stood in the kept state (one pass, indexing the
// changed rows only).
std::map<std::int64_t, std::size_t> kept_places(const PriceReplayBase& base, const std::set<std::int64_t>& rows) {
  std::map<std::int64_t, std::size_t> index;
  for (std::size_t i = 0; i < base.rows.size() && !rows.empty(); ++i) {
    if (rows.count(base.rows[i].rowid) != 0) index.emplace(base.rows[i].rowid, i);
  }
  return index;
}

// Each changed execution row read and decoded again. A replay forgets the
// phases the kept state expected of the row's old execution.
std::optional<std::map<std::int64_t, Changed>> read_changed_rows(SqliteConnection& connection, PriceReplayBase& base,
                                                                 const LoggedChanges& logged,
                                                                 const std::map<std::int64_t, std::size_t>& index,
                                                                 const PriceJournalSnapshot& snapshot,
                                                                 const InstallationVerifier& verifier, bool replay,
                                                                 std::set<std::string>& touched) {
  std::map<std::int64_t, Changed> changed;
  std::set<std::string> fresh_ids;
  for (const std::int64_t rowid : logged.rows) {
    // A row the kept state never held was inserted since; one updated
    // there came from another rowid, which the log does not name.
    const auto was = index.find(rowid);
    if (was == index.end() && logged.inserted.count(rowid) == 0) return std::nullopt;
    auto s = prepared(connection, price_sql::kExecutionRowAt, 1);
    if (!s.ok() || !s->bind(1, rowid).ok()) return std::nullopt;
    auto step = s->step();
    if (!step.ok() || !*step) return std::nullopt;
    auto row = read_row(*s);
    if (!row.ok()) return std::nullopt;
    auto created = s->int64_column(price_sql::kRowGenerationColumn);
    if (!created.ok() || *created < 1 || static_cast<std::uint64_t>(*created) > snapshot.store_generation) {
      return std::nullopt;
    }
    std::uint64_t bytes = row->prepared.size();
    for (const auto& cell : row->later) bytes += cell ? cell->size() : 0;
    auto execution = price_rows::decode_framed_row(*row, verifier);
    if (!execution.ok()) return std::nullopt;
    // Each id once, as the table's key keeps it: an id the kept state
    // holds at another row means that row went without the log saying so.
    const std::string& id = execution->execution_id();
    const bool same_place = was != index.end() && base.executions[was->second].execution_id() == id;
    if (!fresh_ids.insert(id).second || (!same_place && base.expected.count(id) != 0)) return std::nullopt;
    if (replay && was != index.end()) {
      touched.insert(base.executions[was->second].execution_id());
      base.expected.erase(base.executions[was->second].execution_id());
    }
    touched.insert(id);
    changed.emplace(rowid, Changed{std::move(execution).value(), {rowid, *created, bytes}});
  }
  return changed;
}

// The phases the chain must agree with, for each changed execution.
bool expect_changed_phases(PriceReplayBase& base, const std::map<std::int64_t, Changed>& changed) {
  for (const auto& [rowid, fresh] : changed) {
    auto digests = execution_phase_digests({fresh.execution});
    if (!digests.ok() || digests->size() != 1) return false;
    if (!base.expected.emplace(fresh.execution.execution_id(), std::move(digests->front().phases)).second) {
      return false;
    }
  }
  return true;
}

// The changed rows put in the replay's order: rows changed in place keep
// their place when their keys did; new rows go where (created_generation,
// execution_id) puts them. Anything else is read from the table's own
// order. Rows not changed are shared with the kept state, never copied.
std::optional<PriceExecutionList> place_changed_rows(const PriceReplayBase& base,
                                                     const std::map<std::int64_t, std::size_t>& index,
                                                     std::map<std::int64_t, Changed>& changed,
                                                     std::vector<PriceReplayBase::RowFacts>& facts) {
  auto key_of = [](std::int64_t generation, const OpenPriceExecution& e) {
    return std::pair<std::int64_t, const std::string&>(generation, e.execution_id());
  };
  PriceExecutionList::Rows next = base.executions.rows();
  bool in_place = true;
  std::vector<std::pair<std::int64_t, Changed*>> added;
  for (auto& [rowid, fresh] : changed) {
    if (auto was = index.find(rowid); was != index.end()) {
      const std::size_t i = was->second;
      if (key_of(facts[i].created_generation, *next[i]) != key_of(fresh.facts.created_generation, fresh.execution)) {
        in_place = false;
        break;
      }
      next[i] = std::make_shared<const OpenPriceExecution>(std::move(fresh.execution));
      facts[i] = fresh.facts;
    } else {
      added.emplace_back(rowid, &fresh);
    }
  }
  if (!in_place) return std::nullopt;
  std::sort(added.begin(), added.end(), [&](const auto& a, const auto& b) {
    return key_of(a.second->facts.created_generation, a.second->execution) <
           key_of(b.second->facts.created_generation, b.second->execution);
  });
  for (auto& [rowid, fresh] : added) {
    const auto key = key_of(fresh->facts.created_generation, fresh->execution);
    std::size_t at = next.size();
    while (at > 0 && key < key_of(facts[at - 1].created_generation, *next[at - 1])) --at;
    if (at > 0 && !(key_of(facts[at - 1].created_generation, *next[at - 1]) < key)) return std::nullopt;
    next.insert(next.begin() + static_cast<std::ptrdiff_t>(at),
                std::make_shared<const OpenPriceExecution>(std::move(fresh->execution)));
    facts.insert(facts.begin() + static_cast<std::ptrdiff_t>(at), fresh->facts);
  }
  return PriceExecutionList(std::move(next));
}

// The execution counts, as checked_execution_counts reads them; the
// cells' bytes go to `cell_bytes`.
bool execution_counts_hold(const std::vector<PriceReplayBase::RowFacts>& facts, const PriceExecutionList& answer,
                           std::uint64_t store_generation, std::uint64_t& cell_bytes) {
  cell_bytes = 0;
  for (const auto& f : facts) {
    if (f.created_generation < 1 || static_cast<std::uint64_t>(f.created_generation) > store_generation) {
      return false;
    }
    cell_bytes += f.cell_bytes;
  }
  return facts.size() == answer.size() && facts.size() <= kMaxPriceExecutions && cell_bytes <= kMaxPriceTableBytes;
}

// The continued state kept in place of `base`, marked at `now`.
void keep_continued_base(SqliteConnection& connection, PriceReplayBase& base, PriceReplayBase now) {
  now.installation_key = base.installation_key;
  now.epoch = base.epoch;
  now.full_replay_at = base.full_replay_at;
  now.executions = base.executions;
  now.rows = std::move(base.rows);
  now.journal_bytes = base.journal_bytes;
  now.chain = std::move(base.chain);
  now.expected = std::move(base.expected);
  keep_price_replay_base(connection, std::make_unique<PriceReplayBase>(std::move(now)));
}

}  // namespace

std::optional<PriceExecutionList> continue_from_base(SqliteConnection& connection,
                                                     const PriceJournalSnapshot& snapshot,
                                                     const InstallationVerifier& verifier, Continue what,
                                                     std::optional<KnownRoom>* room) {
  if (room != nullptr) room->reset();
  std::unique_ptr<PriceReplayBase> base = take_price_replay_base(connection);
  const bool replay = what == Continue::Replay;
  // A reader of the rows alone hands the kept state back as it found it.
  struct GiveBack {
    SqliteConnection& connection;
    std::unique_ptr<PriceReplayBase>& base;
    bool give = false;
    ~GiveBack() {
      if (give && base != nullptr) keep_price_replay_base(connection, std::move(base));
    }
  } give_back{connection, base, !replay};
  const RowChangeLog* log = connection.row_changes();
  if (!base_applies(connection, base.get(), log, snapshot, verifier)) return std::nullopt;
  const JournalHead& head = *snapshot.head;
  PriceReplayBase now;
  if (!mark_price_replay_base(connection, now)) return std::nullopt;
  if (!changes_all_logged(*base, now)) return std::nullopt;
  auto logged = sort_logged_changes(*log, *base);
  if (!logged) return std::nullopt;
  if (replay && (!check_head(head, verifier, snapshot.store_generation).ok() ||
                 base->chain.last_generation > snapshot.store_generation)) {
    return std::nullopt;
  }
  // The executions whose chained or expected phases may differ from the
  // kept state's, which agreed: only they are compared again.
  std::set<std::string> touched;
  if (replay && !logged->appended.empty() &&
      !extend_with_appended(connection, *base, logged->appended, verifier, snapshot.store_generation, touched)) {
    return std::nullopt;
  }
  // The journal's counts, as check_journal_counts reads them: every row
  // was either verified into the kept state or appended and read above.
  if (replay && (base->journal_bytes > kMaxPriceTableBytes || base->chain.last_sequence > kMaxPriceJournalEntries ||
                 base->chain.last_sequence != head.sequence)) {
    return std::nullopt;
  }
  const std::map<std::int64_t, std::size_t> index = kept_places(*base, logged->rows);
  auto changed = read_changed_rows(connection, *base, *logged, index, snapshot, verifier, replay, touched);
  if (!changed) return std::nullopt;
  if (replay && !expect_changed_phases(*base, *changed)) return std::nullopt;
  PriceExecutionList answer = base->executions;
  std::vector<PriceReplayBase::RowFacts> facts = base->rows;
  if (!changed->empty()) {
    auto placed = place_changed_rows(*base, index, *changed, facts);
    if (!placed) return std::nullopt;
    answer = std::move(*placed);
  }
  std::uint64_t cell_bytes = 0;
  if (!execution_counts_hold(facts, answer, snapshot.store_generation, cell_bytes)) return std::nullopt;
  if (!replay) {
    // Every journal row up to the kept chain's last was counted into it,
    // and the log names each one appended since (a replay has chained
    // those into it above).
    if (room != nullptr) *room = KnownRoom{cell_bytes, base->chain.last_sequence + logged->appended.size()};
    return answer;
  }
  base->executions = answer;
  base->rows = std::move(facts);
  if (!journal_agrees_where_changed(head, base->chain, base->expected, base->executions.size(), touched)) {
    return std::nullopt;
  }
  if (room != nullptr) *room = KnownRoom{cell_bytes, base->chain.last_sequence};
  keep_continued_base(connection, *base, std::move(now));
  return answer;
}

void keep_full_base(SqliteConnection& connection, const InstallationVerifier& verifier,
                    const PriceExecutionList& executions, JournalChain chain,
                    std::map<std::string, PhaseDigests> expected,
                    std::vector<PriceReplayBase::RowFacts>* known_facts) {
  auto base = std::make_unique<PriceReplayBase>();
  if (!mark_price_replay_base(connection, *base)) return;
  if (known_facts != nullptr) {
    // Taken from the rows the replay read, in its order, in this same read.
    base->rows = std::move(*known_facts);
  } else {
    auto s = prepared(connection, price_sql::kReplayRowFacts, 0);
    if (!s.ok()) return;
    base->rows.reserve(executions.size());
    for (;;) {
      auto step = s->step();
      if (!step.ok()) return;
      if (!*step) break;
      auto rowid = s->int64_column(0);
      auto created = s->int64_column(1);
      auto bytes = s->int64_column(2);
      if (!rowid.ok() || !created.ok() || !bytes.ok() || *bytes < 0 || base->rows.size() >= executions.size()) {
        return;
      }
      base->rows.push_back({*rowid, *created, static_cast<std::uint64_t>(*bytes)});
    }
  }
  if (base->rows.size() != executions.size()) return;
  auto journal = journal_counts(connection);
  if (!journal.ok()) return;
  base->journal_bytes = journal->bytes;
  base->installation_key = verifier.public_key();
  base->full_replay_at = kept_state_clock_now();
  base->executions = executions;
  base->chain = std::move(chain);
  base->expected = std::move(expected);
  keep_price_replay_base(connection, std::move(base));
}

}  // namespace price_tables_detail

}  // namespace bw
