/*
 * Turns stored price rows and journal entries into checked values. Statements and columns are
 * tested for their expected shape first, and a mismatch is a Database error. The framed decoders
 * then look in the frame open on this thread and run the full decoder only on a miss; with no
 * frame open, they decode each time.
 */
#include "profile/price_tables/price_table_rows.h"

#include <cstddef>
#include <utility>

#include "profile/price_tables/price_replay_frame.h"

namespace bw::price_rows {

ProfileResult<StatementUse> prepared(SqliteConnection& connection, std::string_view sql, int parameters) {
  auto statement = connection.statement(sql);
  if (!statement.ok()) return Err{statement.error()};
  // A mismatch between the SQL text and its caller is caught here, before anything is bound.
  if (statement->parameter_count() != parameters) return profile_error(ProfileErrorKind::Database);
  return statement;
}

ProfileResult<std::string> blob_text(const StatementUse& s, int column) {
  if (s.column_kind(column) != StatementUse::ColumnKind::Blob) return profile_error(ProfileErrorKind::Database);
  auto raw = s.raw_bytes_column(column);
  if (!raw.ok()) return Err{raw.error()};
  // The copy frees the caller from the statement, which can then step to its next row.
  return std::string(reinterpret_cast<const char*>(raw->data()), raw->size());
}

ProfileResult<std::optional<std::string>> optional_blob(const StatementUse& s, int column) {
  // NULL means the phase was never written; an empty BLOB still comes back as an empty string.
  if (s.column_kind(column) == StatementUse::ColumnKind::Null) return std::optional<std::string>{};
  auto bytes = blob_text(s, column);
  if (!bytes.ok()) return Err{bytes.error()};
  return std::optional<std::string>{std::move(bytes).value()};
}

// Columns are read by position, so the SELECT must keep this order; further columns are ignored
// and left to the caller.
ProfileResult<PriceExecutionRow> read_row(const StatementUse& s) {
  PriceExecutionRow row;
  std::string* texts[] = {&row.execution_id, &row.key_hash, &row.rig_id};
  for (int i = 0; i < 3; ++i) {
    auto t = s.text_column(i);
    if (!t.ok()) return Err{t.error()};
    *texts[i] = std::move(t).value();
  }
  // Unlike the later cells, a NULL here is refused, because blob_text accepts nothing but a BLOB.
  auto cell = blob_text(s, 3);
  if (!cell.ok()) return Err{cell.error()};
  row.prepared = std::move(cell).value();
  for (int i = 0; i < 8; ++i) {
    // Later cells fill columns 4 to 11: i = 7 reads column 11.
    auto later = optional_blob(s, 4 + i);
    if (!later.ok()) return Err{later.error()};
    row.later[static_cast<std::size_t>(i)] = std::move(later).value();
  }
  return row;
}

ProfileResult<OpenPriceExecution> decode_framed_row(const PriceExecutionRow& row,
                                                    const InstallationVerifier& verifier) {
  PriceReplayFrame* frame = PriceReplayFrame::current();
  if (frame == nullptr) return decode_price_execution_row(row, verifier);
  const Sha512 key = price_row_key(row, verifier.public_key());
  // The caller gets a copy, so changing it leaves the frame's record as it was.
  if (const OpenPriceExecution* known = frame->find_row(key)) return *known;
  auto execution = decode_price_execution_row(row, verifier);
  // Failures are not kept, so the same bad row is decoded and refused again each time it is met.
  if (execution.ok()) frame->keep_row(key, *execution);
  return execution;
}

ProfileResult<JournalEntry> decode_framed_entry(std::string_view stored, const InstallationVerifier& verifier) {
  PriceReplayFrame* frame = PriceReplayFrame::current();
  if (frame == nullptr) return decode_price_journal_entry(stored, verifier);
  // The verifier's public key is part of the lookup key, so an entry accepted under one
  // installation key is not reused under another.
  const Sha512 key = journal_entry_key(stored, verifier.public_key());
  if (const JournalEntry* known = frame->find_entry(key)) return *known;
  auto entry = decode_price_journal_entry(stored, verifier);
  if (entry.ok()) frame->keep_entry(key, *entry);
  return entry;
}

}  // namespace bw::price_rows
