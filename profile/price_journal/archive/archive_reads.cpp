/*
 * Reads sealed journal segments back: it lists the records the live store keeps of them, opens one
 * segment's file against its record, and pages through the executions and pricing exchanges
 * inside. Opening checks the record, then the file's digest, then the seal and row counts, and
 * hands back a segment that holds the connection and the file's pin. That segment carries either
 * its executions, already checked, or a verifier with which the execution pages check rows as they
 * are read. Both page calls run newest first from a strict (generation, id) cursor and choose
 * their SQL by the form the file was opened in. Nearly every failure, a bad page limit included,
 * comes back as the same corrupt error, so callers cannot tell causes apart.
 */
#include "profile/price_journal/archive/archive_reads.h"

#include <algorithm>
#include <map>
#include <string>

#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_removal_record.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/price_journal/archive/segment_image.h"
#include "profile/price_journal/entries/execution_columns.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/price_journal/tables/price_table_rows.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/store/anchors/pricing_columns.h"

namespace bw {
namespace {

// The statements a segment is read with, over the live form, or over the
// packed image, where only what a page selects is unpacked (bw_unpacked,
// packed_segment_rows.h): its keys first, by the columns kept as integers,
// then the cells of the rows chosen.
constexpr SqlText live_execution_row() {
  return "SELECT " + execution_column_names(ExecutionColumnSet::Row) +
         " FROM bw_provider_price_executions WHERE execution_id=?1";
}
constexpr SqlText packed_execution_row() {
  return "SELECT " + execution_column_names(ExecutionColumnSet::Row, "bw_unpacked(", ")") +
         " FROM bw_sealed_executions WHERE execution_id=?1";
}
// One page, newest first, of rows that have a response and lie strictly below the cursor (?1
// generation, ?2 request id). With the cursor at (7, "m"), the rows (7, "k") and (6, "z") qualify,
// while (7, "m") itself does not, so a page never repeats the last row of the one before.
constexpr SqlText live_pricing_page() {
  return select_pricing_columns() +
         " FROM bw_native_pricing\n"
         "       WHERE response IS NOT NULL AND (completed_generation<?1 OR (completed_generation=?1 AND "
         "request_id<?2))\n"
         "       ORDER BY completed_generation DESC,request_id DESC LIMIT ?3";
}
// The packed cells unpacked, the generations as the integers a segment
// keeps them; the key named, as the outer order takes it.
constexpr SqlText packed_pricing_columns() {
  // Gives the same columns in the same order as kPricingColumns, because one reader decodes the
  // rows of either form.
  SqlText out;
  for (const PricingColumn& column : kPricingColumns) {
    if (!out.empty()) out += ',';
    if (column.kind == PricingColumnKind::Generation) {
      out += column.name;
      continue;
    }
    out += "bw_unpacked(";
    out += column.name;
    out += ')';
    if (column.kind == PricingColumnKind::Key) out += " AS id";
  }
  return out;
}
// The inner select picks the page's rowids under the cursor, order and limit; the outer one
// unpacks full cells for those rows alone. The order is stated twice because `IN` promises none:
// without the outer clause the page could come back shuffled, and the cursor taken from its last
// entry would skip or repeat rows.
constexpr SqlText packed_pricing_page() {
  return "SELECT " + packed_pricing_columns() +
         " FROM bw_sealed_pricing WHERE rowid IN\n"
         "       (SELECT rowid FROM bw_sealed_pricing WHERE response IS NOT NULL AND (completed_generation<?1 OR\n"
         "        (completed_generation=?1 AND bw_unpacked(request_id)<?2))\n"
         "        ORDER BY completed_generation DESC,bw_unpacked(request_id) DESC LIMIT ?3)\n"
         "       ORDER BY completed_generation DESC,id DESC";
}

// One set of statements for each row form. The two sets must stay interchangeable: same
// parameters, same result columns in the same order, since the code that binds and reads them does
// not ask which set it was given, save for how an execution id is bound.
struct SegmentReadSql {
  std::string_view created_generations;
  std::string_view pricing_count;
  std::string_view execution_count;
  std::string_view execution_row;  // ?1: the execution_id as stored
  std::string_view pricing_page;
};
constexpr SegmentReadSql kLiveFormSql{
    "SELECT execution_id,created_generation FROM bw_provider_price_executions",
    "SELECT count(*) FROM bw_native_pricing",
    "SELECT count(*) FROM bw_provider_price_executions",
    fixed_sql<&live_execution_row>,
    fixed_sql<&live_pricing_page>,
};
constexpr SegmentReadSql kPackedSql{
    "SELECT bw_unpacked(execution_id),created_generation FROM bw_sealed_executions",
    "SELECT count(*) FROM bw_sealed_pricing",
    "SELECT count(*) FROM bw_sealed_executions",
    fixed_sql<&packed_execution_row>,
    fixed_sql<&packed_pricing_page>,
};

const SegmentReadSql& read_sql(bool packed) { return packed ? kPackedSql : kLiveFormSql; }

// Zero has to be refused as well as too much: both pagers take the last entry of a full page for
// the next cursor, and with a limit of 0 an empty page would already count as full.
bool valid_limit(std::uint16_t limit) { return limit >= 1 && limit <= kMaxArchivePageRows; }

ProfileResult<InstallationVerifier> verifier_of(const IdentityBinding& identity) {
  auto verifier = load_installation_verifier(identity);
  if (!verifier) return profile_corrupt();
  return std::move(*verifier);
}

// The segment's executions in replay order, each verified; Corrupt for any
// refusal, as the segment was verified when it was opened.
ProfileResult<std::vector<OpenPriceExecution>> replayed(SqliteConnection& db, const JournalHead& head,
                                                        const IdentityBinding& identity,
                                                        std::uint64_t store_generation) {
  PriceReplayMemo memo;
  auto rows = verify_price_journal_replay(db, PriceJournalSnapshot{store_generation, &head, &identity}, memo);
  if (!rows) return profile_corrupt();
  return std::move(*rows);
}

// The same from the execution rows alone, each row's signature checked.
ProfileResult<std::vector<OpenPriceExecution>> checked_execution_rows(SqliteConnection& db, const JournalHead& head,
                                                                      const IdentityBinding& identity,
                                                                      std::uint64_t store_generation) {
  auto rows = load_price_executions(db, PriceJournalSnapshot{store_generation, &head, &identity});
  if (!rows) return profile_corrupt();
  return rows->copy();
}

// The single count of `sql`, equal to `expected`.
ProfileStatus counted(SqliteConnection& db, std::string_view sql, std::uint64_t expected) {
  // An unreadable count is refused just like a wrong one, so success means that exactly `expected`
  // rows are there.
  auto count = db.statement(sql);
  if (!count) return profile_corrupt();
  if (auto row = count->step_row(); !row) return profile_corrupt();
  auto rows = count->count_column(0);
  if (!rows || *rows != expected) return profile_corrupt();
  return Ok<ProfileError>();
}

// The rows of `ids`, in that order, each decoded, its signatures checked
// and terminal.
ProfileResult<std::vector<OpenPriceExecution>> decoded_rows(SqliteConnection& db, bool packed,
                                                            const std::vector<std::string>& ids,
                                                            const InstallationVerifier& verifier) {
  // Works in two passes: the raw rows are all fetched first, then decoded as one batch. The result
  // lines up with `ids` by position, which the caller relies on to pair each row with its
  // generation.
  std::vector<PriceExecutionRow> rows;
  rows.reserve(ids.size());
  for (const std::string& id : ids) {
    auto use = price_rows::prepared(db, read_sql(packed).execution_row, 1);
    if (!use) return profile_corrupt();
    // The packed image is looked up by the id's packed cell, as written.
    const std::string key = packed ? packed_text_cell(id) : std::string();
    const std::span<const std::uint8_t> key_bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    // The packed key is bound as bytes and the live one as text. SQLite never holds a blob equal
    // to a text value, so the binding has to follow the form of the column or the lookup finds
    // nothing.
    if (auto bound = packed ? use->bind(1, key_bytes) : use->bind(1, std::string_view(id)); !bound) {
      return profile_corrupt();
    }
    if (auto row = use->step_row(); !row) return profile_corrupt();
    auto row = price_rows::read_row(*use);
    // The row must carry the very id that was asked for, so a lookup that lands on another row
    // cannot slip into the page under the wrong key.
    if (!row || row->execution_id != id) return profile_corrupt();
    rows.push_back(std::move(*row));
  }
  std::vector<OpenPriceExecution> out;
  out.reserve(rows.size());
  for (auto& execution : price_rows::decode_framed_rows(rows, verifier)) {
    // One refused row fails the whole page instead of being left out, so a short page never hides
    // a bad row. An execution not yet terminal has no place in a sealed segment and is refused
    // too.
    if (!execution || !execution->is_terminal()) return profile_corrupt();
    out.push_back(std::move(*execution));
  }
  return out;
}

}  // namespace

ProfileResult<ArchiveSegmentState> read_archive_segment_state(SqliteConnection& live,
                                                             const IdentityBinding& identity) {
  BW_TRY(auto verifier, verifier_of(identity));
  ArchiveSegmentState state;
  // The order matters: the removals are read against the records, so those must already be in
  // `state`, and how far the removals reach is worked out from the removals last.
  BW_TRY(auto records, read_archive_records(live, verifier));
  state.records = std::move(records);
  BW_TRY(auto removals, read_archive_removals(live, state.records, verifier));
  state.removals = std::move(removals);
  state.removed_through = removed_through(state.removals);
  return state;
}

ProfileResult<std::vector<ArchiveSegmentRecord>> list_archive_segments(SqliteConnection& live,
                                                                       const IdentityBinding& identity) {
  BW_TRY(auto state, read_archive_segment_state(live, identity));
  // Drops removed segments by position, not by number, so it relies on the records standing oldest
  // first from segment 1 and on `removed_through` not exceeding their count. With five records and
  // `removed_through` 2, segments 3, 4 and 5 remain.
  state.records.erase(state.records.begin(),
                       state.records.begin() + static_cast<std::ptrdiff_t>(state.removed_through));
  // The move is spelled out because a member of a local is not moved implicitly on return; without
  // it the whole list would be copied.
  return std::move(state.records);
}

// The record is verified first, since everything after it is compared with the record's numbers.
// `journal` sets how much is done now: Replay replays the whole journal, RowsOnRead only counts
// the executions and leaves their signatures to the pages, and the remaining choice checks each
// execution row without a replay. Pricing rows are only counted here in each case; they are
// decoded when paged.
ProfileResult<ArchiveSegment> open_archive_segment(const BoundDirectory& folder, const ArchiveSegmentRecord& record,
                                                   const IdentityBinding& identity, SegmentJournalCheck journal) {
  BW_TRY(auto verifier, verifier_of(identity));
  if (auto verified = verify_archive_record(record, verifier); !verified) return profile_corrupt();
  // The file is pinned before it is read; it must still be the one under
  // its name, unchanged, once every check has passed.
  auto pin = pin_archive_segment_file(folder, record.number);
  if (!pin) return profile_corrupt();
  auto digest = digest_archive_segment_file(folder, record.number);
  if (!digest) return profile_corrupt();
  // Must stay ahead of the open below, which passes `VouchedByRecord` for the frame checksum on
  // the strength of this match.
  if (digest->digest != record.segment_digest || digest->bytes != record.file_bytes) return profile_corrupt();
  auto file = open_archive_segment_file(
      folder, record.number, verifier,
      journal == SegmentJournalCheck::RowsOnRead ? SegmentRowForm::Packed : SegmentRowForm::Expanded,
      FrameChecksum::VouchedByRecord);
  if (!file) return profile_corrupt();
  // Chosen by the form the file was really opened in, not by the one requested. `seal` below is a
  // reference into `file`, so `file` has to live until the return.
  const SegmentReadSql& sql = read_sql(file->packed);
  const SegmentSeal& seal = file->seal;
  // Ties the seal inside the file to the record: same sealed head, same previous segment, same
  // entry and execution counts. The seal's store generation must be strictly below the record's,
  // so a record of generation 12 accepts a seal of 11 and refuses one of 12.
  auto head_digest = price_journal_head_digest(seal.sealed_head);
  if (!head_digest || *head_digest != record.sealed_head_digest ||
      seal.previous_segment_digest != record.previous_segment_digest ||
      seal.sealed_head.sequence != record.journal_entry_count ||
      seal.sealed_head.execution_count != record.execution_count || seal.store_generation >= record.generation) {
    return profile_corrupt();
  }
  std::vector<OpenPriceExecution> executions;
  if (journal == SegmentJournalCheck::RowsOnRead) {
    BW_TRY_STATUS(counted(file->connection, sql.execution_count, record.execution_count));
  } else {
    BW_TRY(auto read,
           journal == SegmentJournalCheck::Replay
               ? replayed(file->connection, seal.sealed_head, identity, seal.store_generation)
               : checked_execution_rows(file->connection, seal.sealed_head, identity, seal.store_generation));
    if (read.size() != record.execution_count) return profile_corrupt();
    for (const auto& execution : read) {
      if (!execution.is_terminal()) return profile_corrupt();
    }
    executions = std::move(read);
  }
  BW_TRY_STATUS(counted(file->connection, sql.pricing_count, record.pricing_row_count));
  if (!archive_segment_file_unchanged(folder, record.number, *pin)) return profile_corrupt();
  // The verifier is handed over only when rows are left to the pages. Its presence is what the
  // execution pager later branches on, and in that case `executions` is empty, so the two must not
  // get out of step.
  std::optional<InstallationVerifier> rows_on_read;
  if (journal == SegmentJournalCheck::RowsOnRead) rows_on_read = std::move(verifier);
  return ArchiveSegment(record, seal.sealed_head, std::move(executions), std::move(file->connection),
                        std::move(*pin), std::move(rows_on_read), file->packed);
}

// Reads the key columns of the whole segment for each page, then takes full rows only for the keys
// shown. The position of a key in `keys` is what links it to its execution afterwards.
ProfileResult<ArchivedExecutionPage> page_archived_executions(ArchiveSegment& segment,
                                                              const std::optional<ArchivedExecutionCursor>& before,
                                                              std::uint16_t limit) {
  if (!valid_limit(limit)) return profile_corrupt();
  std::map<std::string, std::uint64_t, std::less<>> created;
  {
    auto use = segment.connection().statement(read_sql(segment.packed()).created_generations);
    if (!use) return profile_corrupt();
    for (;;) {
      auto more = use->step();
      if (!more) return profile_corrupt();
      if (!*more) break;
      auto id = use->text_column(0);
      auto generation = use->count_column(1);
      if (!id || !generation) return profile_corrupt();
      created.emplace(std::move(*id), *generation);
    }
  }
  const std::optional<InstallationVerifier>& rows_on_read = segment.rows_on_read();
  const std::vector<OpenPriceExecution>& executions = segment.executions();
  // Every execution's key, newest first: from the verified replay, or (rows
  // left to the pages) from the key columns in replay order, reversed.
  std::vector<ArchivedExecutionCursor> keys;
  if (rows_on_read) {
    // The map keeps one entry per id, so a repeated id shows up here as a shortfall: five rows
    // with two sharing an id give four entries against a record of five. Rows added or lost since
    // the count at opening are caught as well.
    if (created.size() != segment.record().execution_count) return profile_corrupt();
    for (const auto& [id, generation] : created) keys.push_back(ArchivedExecutionCursor{generation, id});
    // Newest generation first, ties by id descending, the same order the cursor test below
    // assumes. Keys (9, "a"), (8, "c") and (9, "b") sort to (9, "b"), (9, "a"), (8, "c").
    std::sort(keys.begin(), keys.end(), [](const ArchivedExecutionCursor& a, const ArchivedExecutionCursor& b) {
      return a.created_generation != b.created_generation ? a.created_generation > b.created_generation
                                                          : a.execution_id > b.execution_id;
    });
  } else {
    // Walked backwards, so `keys[n]` belongs to `executions[size - 1 - n]`. An execution whose id
    // has no key row means that the two readings of the segment disagree.
    for (auto it = executions.rbegin(); it != executions.rend(); ++it) {
      const auto found = created.find(it->execution_id());
      if (found == created.end()) return profile_corrupt();
      keys.push_back(ArchivedExecutionCursor{found->second, it->execution_id()});
    }
  }
  ArchivedExecutionPage page;
  std::vector<std::size_t> shown;  // the page's positions in `keys`
  for (std::size_t n = 0; n < keys.size(); ++n) {
    const ArchivedExecutionCursor& key = keys[n];
    if (before && !(key.created_generation < before->created_generation ||
                    (key.created_generation == before->created_generation &&
                     key.execution_id < before->execution_id))) {
      continue;
    }
    // Reached only when another key qualifies after the page is full, so `next` stays unset when
    // the page ends exactly at the last key. With a limit of 2 and keys k0 to k4, the page shows
    // k0 and k1, `next` is k1, and the following page starts at k2.
    if (shown.size() == limit) {
      page.next = keys[shown.back()];
      break;
    }
    shown.push_back(n);
  }
  if (!rows_on_read) {
    for (const std::size_t n : shown) {
      // Undoes the reversal: with five executions, position 0 takes index 4. The execution is
      // copied, not moved, because the segment keeps its list for later pages.
      page.entries.push_back(ArchivedExecution{keys[n].created_generation, executions[executions.size() - 1 - n]});
    }
    return page;
  }
  std::vector<std::string> ids;
  for (const std::size_t n : shown) ids.push_back(keys[n].execution_id);
  BW_TRY(auto rows, decoded_rows(segment.connection(), segment.packed(), ids, *rows_on_read));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    page.entries.push_back(ArchivedExecution{keys[shown[i]].created_generation, std::move((rows)[i])});
  }
  return page;
}

ProfileResult<CompletedPricingPage> page_archived_pricing_exchanges(ArchiveSegment& segment,
                                                                    const IdentityBinding& identity,
                                                                    const std::optional<CompletedPricingCursor>& before,
                                                                    std::uint16_t limit) {
  if (!valid_limit(limit)) return profile_corrupt();
  BW_TRY(auto verifier, verifier_of(identity));
  // The rows are judged as of the generation just before the record's, 11 for a record of
  // generation 12, which is the latest the seal may have. The subtraction cannot wrap for a
  // segment that was opened above, as a record of generation 0 fails the seal comparison there.
  const PricingSnapshot snapshot{verifier, segment.record().generation - 1};
  auto use = segment.connection().statement(read_sql(segment.packed()).pricing_page);
  if (!use) return profile_corrupt();
  // Without a cursor the generation bound is INT64_MAX, the largest integer SQLite stores, so the
  // page starts at the newest row. One row more than the limit is asked for, 51 for a limit of 50,
  // purely to learn whether another page follows.
  if (!use->bind_all(before ? before->completed_generation : std::uint64_t{INT64_MAX},
                     std::string_view(before ? before->request_id : std::string()), std::int64_t{limit} + 1)) {
    return profile_corrupt();
  }
  CompletedPricingPage page;
  for (;;) {
    auto more = use->step();
    if (!more) return profile_corrupt();
    if (!*more) break;
    // Tested before the cells are read, so the extra row is neither decoded nor able to fail this
    // page. The cursor names the last entry shown, and the extra row becomes the first of the next
    // page.
    if (page.entries.size() == limit) {
      const auto& last = page.entries.back();
      page.next = CompletedPricingCursor{last.completed_generation, last.request_id};
      break;
    }
    auto cells = read_pricing_cells(*use);
    // A completed generation is required because it is half of the cursor. The row must also
    // decode as completed, so the column and the decoded row have to agree.
    if (!cells || !cells->completed_generation) return profile_corrupt();
    auto row = decode_pricing_row(snapshot, *cells);
    if (!row || !row->completed) return profile_corrupt();
    page.entries.push_back(CompletedPricingEntry{cells->request_id,
                                                 static_cast<std::uint64_t>(*cells->completed_generation),
                                                 std::move(*row)});
  }
  return page;
}

}  // namespace bw
