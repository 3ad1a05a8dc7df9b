#include "profile/price_journal/tables/price_tables.h"

#include <string>
#include <string_view>

#include "core/util/hex.h"
#include "profile/price_journal/execution/execution_views.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/price_journal/tables/price_tables_detail.h"
#include "profile/price_journal/tables/price_tables_sql.h"
#include "profile/price_journal/tables/road_room.h"
#include "profile/store/schema/listed_schema.h"

namespace bw {

using price_tables_detail::as_int64;
using price_tables_detail::blob_text;
using price_tables_detail::both_tables;
using price_tables_detail::bytes_view;
using price_tables_detail::check_head;
using price_tables_detail::check_journal_counts;
using price_tables_detail::checked_execution_counts;
using price_tables_detail::Counts;
using price_tables_detail::fail;
using price_tables_detail::journal_counts;
using price_tables_detail::Kind;
using price_tables_detail::KnownRoom;
using price_tables_detail::loaded_executions;
using price_tables_detail::prepared;
using price_tables_detail::read_counts;
using price_tables_detail::snapshot_verifier;

namespace price_tables_detail {

ProfileResult<InstallationVerifier> snapshot_verifier(const PriceJournalSnapshot& snapshot) {
  if (snapshot.identity == nullptr) return fail(Kind::Binding);
  return load_installation_verifier(*snapshot.identity);
}

ProfileResult<Counts> read_counts(SqliteConnection& connection, std::string_view sql,
                                  const std::int64_t* generation) {
  BW_TRY(auto s, prepared(connection, sql, generation != nullptr ? 1 : 0));
  if (generation != nullptr) {
    BW_TRY_STATUS(s.bind(1, *generation));
  }
  BW_TRY_STATUS(s.step_row());
  Counts c;
  for (int i = 0; i < 3; ++i) {
    BW_TRY(auto v, s.count_column(i));
    (i == 0 ? c.rows : i == 1 ? c.bytes : c.valid) = v;
  }
  return c;
}

ProfileResult<Counts> journal_counts(SqliteConnection& connection) {
  return read_counts(connection, price_sql::kJournalCounts, nullptr);
}

ProfileStatus check_journal_counts(SqliteConnection& connection, const JournalHead& head) {
  BW_TRY(auto c, journal_counts(connection));
  if (c.valid != c.rows || c.bytes > kMaxPriceTableBytes ||
      c.rows > kMaxPriceJournalEntries || c.rows != head.sequence) {
    return fail(Kind::Corrupt);
  }
  return Ok<ProfileError>();
}

ProfileResult<bool> both_tables(SqliteConnection& connection, bool& executions, bool& journal) {
  BW_TRY(auto e, price_table_exists(connection, price_sql::kExecutionsTable));
  BW_TRY(auto j, price_table_exists(connection, price_sql::kJournalTable));
  executions = e;
  journal = j;
  return e && j;
}

ProfileStatus check_head(const JournalHead& head, const InstallationVerifier& verifier,
                         std::uint64_t store_generation) {
  BW_TRY_STATUS(verify_price_journal_head(head, verifier));
  if (head.generation > store_generation) return fail(Kind::Corrupt);
  return Ok<ProfileError>();
}

}  // namespace price_tables_detail

namespace {

ProfileResult<Counts> execution_counts(SqliteConnection& connection,
                                       std::uint64_t store_generation) {
  const std::int64_t generation = as_int64(store_generation);
  return read_counts(connection, price_sql::kExecutionCounts, &generation);
}

// The room a later phase's cell of `stored_size` bytes needs, checked
// before it is written: a reached limit is no fault of the data. The road's
// start reserved it, so this refuses only a store filled some other way.
// The figures come from the state the rows were just continued from when
// there is one, else from the record headers alone: the replay after the
// write checks every row's types and generation either way.
ProfileStatus check_room(SqliteConnection& connection, std::size_t stored_size,
                         const std::optional<KnownRoom>& known) {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  if (known) {
    bytes = known->cell_bytes;
    entries = known->journal_rows;
  } else {
    BW_TRY(auto e, read_counts(connection, price_sql::kExecutionSizes, nullptr));
    BW_TRY(auto j, journal_counts(connection));
    bytes = e.bytes;
    entries = j.rows;
  }
  if (bytes > kMaxPriceTableBytes || stored_size > kMaxPriceTableBytes - bytes) {
    return limit_reached(LifetimeLimit::PhaseCellBytes);
  }
  if (entries >= kMaxPriceJournalEntries) return limit_reached(LifetimeLimit::JournalEntries);
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<bool> price_table_exists(SqliteConnection& connection, std::string_view table) {
  BW_TRY(auto s, prepared(connection, price_sql::kTableExists, 1));
  BW_TRY_STATUS(s.bind(1, table));
  BW_TRY_STATUS(s.step_row());
  return s.flag_column(0);
}

namespace price_tables_detail {

ProfileResult<Counts> checked_execution_counts(SqliteConnection& connection, std::uint64_t store_generation) {
  BW_TRY(auto c, execution_counts(connection, store_generation));
  if (c.rows > kMaxPriceExecutions || c.bytes > kMaxPriceTableBytes || c.valid != c.rows) {
    return fail(Kind::Corrupt);
  }
  return c;
}

}  // namespace price_tables_detail

ProfileStatus check_price_execution_counts(SqliteConnection& connection,
                                           std::uint64_t store_generation) {
  BW_TRY_STATUS(checked_execution_counts(connection, store_generation));
  return Ok<ProfileError>();
}

ProfileResult<std::string> journal_head_json(const JournalHead& head) {
  auto json = write_journal_head_json(head);
  if (!json.ok()) return fail(Kind::Corrupt);
  return json;
}

ProfileStatus create_price_execution_tables(SqliteConnection& connection,
                                            const PriceJournalSnapshot& snapshot,
                                            const JournalHead& new_head) {
  // Only inside the change's transaction: on its own, a failure after the
  // first statement would leave tables without their head.
  if (!connection.in_transaction()) return fail(Kind::Database);
  BW_TRY(auto verifier, snapshot_verifier(snapshot));
  BW_TRY_STATUS(verify_price_journal_head(new_head, verifier));
  if (snapshot.head == nullptr || !(*snapshot.head == new_head) || new_head.sequence != 0 ||
      new_head.generation != snapshot.store_generation) {
    return fail(Kind::Conflict);
  }
  bool executions = false;
  bool journal = false;
  BW_TRY_STATUS(both_tables(connection, executions, journal));
  if (executions || journal) return fail(Kind::Conflict);
  BW_TRY_STATUS(create_schema_objects(connection, {price_sql::kExecutionsTable, price_sql::kJournalTable}));
  BW_TRY(auto replay, verify_price_journal_replay(connection, snapshot));
  if (!replay.empty()) return fail(Kind::Corrupt);
  return Ok<ProfileError>();
}

namespace {

// Whether `rig_id` has an execution not yet at its terminal phase.
ProfileResult<bool> rig_has_open_execution(SqliteConnection& connection, std::string_view rig_id) {
  BW_TRY(auto s, prepared(connection, price_sql::kOpenExecutionOfRig, 1));
  BW_TRY_STATUS(s.bind(1, rig_id));
  BW_TRY_STATUS(s.step_row());
  BW_TRY(auto flag, s.flag_column(0));
  return flag;
}

// The new execution's row with its prepared cell `stored`. False when the
// same prepared cell is stored already: the append was made before, and
// nothing more is written.
ProfileResult<bool> insert_prepared_execution(SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
                                              const PriceExecutionAppend& append, const std::string& stored) {
  const Envelope& envelope = append.envelope;
  BW_TRY(auto rig_open, rig_has_open_execution(connection, append.rig_id));
  {
    BW_TRY(auto s, prepared(connection, price_sql::stored_cell(ExecutionPhase::Prepared), 1));
    BW_TRY_STATUS(s.bind(1, envelope.execution_id));
    BW_TRY(auto row, s.step());
    if (row) {
      auto existing = blob_text(s, 0);
      if (existing.ok() && *existing == stored) return false;
      return fail(Kind::Conflict);
    }
  }
  if (rig_open) return fail(Kind::Pending);
  // A new execution starts only with room for the rest of its road, and
  // of every other open one, so that none is left half-way at a limit.
  BW_TRY_STATUS(check_road_room(connection, PriceRoadStart::Prepared, stored.size()));
  BW_TRY(auto s, prepared(connection, price_sql::kInsertExecution, 5));
  BW_TRY_STATUS(s.bind_all(std::string_view(envelope.execution_id), std::string_view(append.key_hash),
                           std::string_view(append.rig_id), bytes_view(stored), as_int64(snapshot.store_generation)));
  BW_TRY_STATUS(s.run());
  return true;
}

// A later phase's cell `stored`, written once into the execution it
// follows: the cell still empty, the execution of the same key and rig,
// and the envelope chained to the execution's latest one.
ProfileStatus write_later_phase(SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
                                const PriceExecutionAppend& append, const std::string& stored) {
  const Envelope& envelope = append.envelope;
  {
    BW_TRY(auto s, prepared(connection, price_sql::stored_cell(append.phase), 1));
    BW_TRY_STATUS(s.bind(1, envelope.execution_id));
    BW_TRY_STATUS(s.step_row());
    if (s.column_kind(0) != StatementUse::ColumnKind::Null) return fail(Kind::Conflict);
  }
  std::optional<KnownRoom> known_room;
  BW_TRY(auto executions, loaded_executions(connection, snapshot, &known_room));
  const OpenPriceExecution* found = nullptr;
  for (const OpenPriceExecution& e : executions) {
    if (e.execution_id() == envelope.execution_id) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) return fail(Kind::Missing);
  if (found->key_hash != append.key_hash || found->rig_id != append.rig_id) {
    return fail(Kind::Binding);
  }
  BW_TRY(auto latest_digest, price_envelope_digest(found->latest));
  if (envelope.previous_digest != latest_digest) return fail(Kind::Binding);
  BW_TRY_STATUS(check_room(connection, stored.size(), known_room));
  BW_TRY(auto s, prepared(connection, price_sql::write_once_update(append.phase), 2));
  BW_TRY_STATUS(s.bind_all(bytes_view(stored), std::string_view(envelope.execution_id)));
  BW_TRY_STATUS(s.run());
  if (connection.changes() != 1) return fail(Kind::Conflict);
  return Ok<ProfileError>();
}

// The journal row of `entry`, at its sequence.
ProfileStatus insert_journal_entry(SqliteConnection& connection, const JournalEntry& entry) {
  BW_TRY(auto stored_entry, encode_price_journal_entry(entry));
  BW_TRY(auto s, prepared(connection, price_sql::kInsertJournal, 2));
  BW_TRY_STATUS(s.bind_all(as_int64(entry.sequence), bytes_view(stored_entry)));
  BW_TRY_STATUS(s.run());
  if (connection.changes() != 1) return fail(Kind::Conflict);
  return Ok<ProfileError>();
}

}  // namespace

ProfileStatus append_price_execution_phase(SqliteConnection& connection,
                                           const PriceJournalSnapshot& snapshot,
                                           const PriceExecutionAppend& append,
                                           PriceReplayMemo& memo) {
  // Only inside the change's transaction: on its own, a failure between the
  // cell and its journal row would leave a store that never loads again.
  if (!connection.in_transaction()) return fail(Kind::Database);
  BW_TRY(auto verifier, snapshot_verifier(snapshot));
  const Envelope& envelope = append.envelope;
  BW_TRY_STATUS(verify_price_envelope(envelope, verifier));
  if (!append.entry || !append.head) return fail(Kind::Binding);
  const JournalEntry& entry = *append.entry;
  const JournalHead& head = *append.head;
  BW_TRY_STATUS(verify_price_journal_entry(entry, verifier));
  BW_TRY_STATUS(verify_price_journal_head(head, verifier));
  if (snapshot.head == nullptr || !(*snapshot.head == head)) return fail(Kind::Binding);

  BW_TRY(auto envelope_digest, price_envelope_digest(envelope));
  BW_TRY(auto entry_digest, price_journal_entry_digest(entry));
  if (entry.execution_id.empty() || entry.execution_id != envelope.execution_id ||
      entry.column != execution_phase_name(append.phase) ||
      entry.envelope_digest != envelope_digest ||
      entry.generation != snapshot.store_generation || head.tail_digest != entry_digest ||
      !is_digest_text(append.key_hash) || !is_valid_opaque_id(append.rig_id)) {
    return fail(Kind::Binding);
  }

  BW_TRY(auto stored, encode_price_envelope(envelope));
  if (append.phase == ExecutionPhase::Prepared) {
    BW_TRY(auto inserted, insert_prepared_execution(connection, snapshot, append, stored));
    if (!inserted) return Ok<ProfileError>();
  } else BW_TRY_STATUS(write_later_phase(connection, snapshot, append, stored));
  BW_TRY_STATUS(insert_journal_entry(connection, entry));
  BW_TRY_STATUS(find_replayed_execution(connection, snapshot, envelope.execution_id, memo));
  return Ok<ProfileError>();
}

}  // namespace bw
