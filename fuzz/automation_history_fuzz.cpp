// The automation history reads on any database file: pages followed to the
// end through their cursor, windows followed through theirs, and the newest
// entry, each row checked against the terminal columns of its cycle row.
// Whatever they accept must be in order, within its limit and bound, and a
// page must continue only after its last entry.

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "profile/automation/automation_records.h"
#include "profile/automation_history/history_reads.h"
#include "profile/sqlite/sqlite_connection.h"

namespace {

constexpr std::uint64_t kGeneration = 1u << 20;

// The terminal of the cycle row, with no other check: the reads must hold
// up against any cycle record.
bw::ProfileResult<bw::HistoryCycle> read_cycle(bw::SqliteConnection& db, std::uint64_t,
                                               const std::string& cycle_id) {
  auto use = db.statement(
      "SELECT terminal_outcome,terminal_at,terminal_detail FROM bw_native_automation_cycles WHERE cycle_id=?1");
  if (!use) return bw::Err{use.error()};
  if (auto bound = use->bind(1, cycle_id); !bound) return bw::Err{bound.error()};
  if (auto row = use->step_row(); !row) return bw::Err{row.error()};
  bw::HistoryCycle cycle{cycle_id, std::nullopt};
  if (use->column_kind(0) == bw::StatementUse::ColumnKind::Null) return cycle;
  auto text = use->text_column(0);
  auto at = use->count_column(1);
  auto detail = use->text_column(2);
  if (!text || !at || !detail) return bw::profile_error(bw::ProfileErrorKind::Database);
  auto outcome = bw::parse_cycle_outcome(*text);
  if (!outcome) return bw::Err{outcome.error()};
  cycle.terminal = bw::HistoryCycleTerminal{*outcome, *at, *detail};
  return cycle;
}

void follow_pages(bw::SqliteConnection& db, std::uint16_t limit) {
  std::optional<std::int64_t> after;
  for (int pages = 0; pages < 64; ++pages) {
    auto page = bw::read_automation_history_page(db, kGeneration, read_cycle, after, limit);
    if (!page) return;
    FUZZ_CHECK(page->entries.size() <= limit);
    std::int64_t previous = after.value_or(0);
    for (const auto& entry : page->entries) {
      FUZZ_CHECK(entry.history_id > previous);
      previous = entry.history_id;
    }
    if (!page->next_after) return;
    FUZZ_CHECK(page->entries.size() == limit && *page->next_after == page->entries.back().history_id);
    after = page->next_after;
  }
}

void follow_windows(bw::SqliteConnection& db, std::int64_t lower_bound, std::uint16_t limit) {
  std::optional<bw::HistoryWindowCursor> cursor;
  for (int windows = 0; windows < 64; ++windows) {
    auto window = bw::read_automation_history_window(db, kGeneration, read_cycle, cursor, lower_bound, limit);
    if (!window || window->empty()) return;
    FUZZ_CHECK(window->size() <= limit);
    for (std::size_t i = 0; i < window->size(); ++i) {
      const auto& entry = (*window)[i];
      FUZZ_CHECK(entry.terminal_at >= lower_bound && entry.history_id >= 1);
      FUZZ_CHECK(entry.cycle.terminal && entry.cycle.terminal->terminal_at ==
                                             static_cast<std::uint64_t>(entry.terminal_at));
      if (i > 0) {
        const auto& before = (*window)[i - 1];
        FUZZ_CHECK(before.terminal_at > entry.terminal_at ||
                   (before.terminal_at == entry.terminal_at && before.history_id > entry.history_id));
      }
    }
    cursor = bw::HistoryWindowCursor{window->back().terminal_at, window->back().history_id};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char path[] = "/tmp/bw-history-fuzz-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  const bool written = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (written) {
    auto connection = bw::SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    if (connection && connection->execute("PRAGMA trusted_schema=0").ok()) {
      for (std::uint16_t limit : {std::uint16_t{1}, std::uint16_t{3}, std::uint16_t{256}}) {
        follow_pages(*connection, limit);
        follow_windows(*connection, 0, limit);
      }
      follow_windows(*connection, 150, 2);
      auto latest = bw::latest_automation_history(*connection, kGeneration, read_cycle);
      if (latest && *latest) FUZZ_CHECK((*latest)->row.history_id >= 1 && (*latest)->cycle.terminal);
    }
  }
  ::unlink(path);
  const std::string journal = std::string(path) + "-journal";
  ::unlink(journal.c_str());
  return 0;
}
