// The automation history reads on any database file: pages followed to the
// end through their cursor and windows followed through theirs, each row
// checked against its verified cycle. Whatever they accept must be in
// order, within its limit and bound, agree with its cycle's terminal time,
// and a page must continue only after its last entry.

#include <cstddef>
#include <cstdint>

#include "fuzz/database_file.h"
#include "fuzz/fuzz_check.h"
#include "profile/automation/history/history_reads.h"
#include "profile/automation/history/history_records.h"

namespace {

constexpr std::uint64_t kGeneration = 1u << 20;

void follow_pages(bw::SqliteConnection& db, std::uint16_t limit) {
  std::optional<std::int64_t> after;
  for (int pages = 0; pages < 64; ++pages) {
    auto page = bw::read_automation_history_page(db, kGeneration, after, limit);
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
    auto window = bw::read_automation_history_window(db, kGeneration, cursor, lower_bound, limit);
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
  bw::fuzz::with_database(data, size, [](bw::SqliteConnection& db) {
    for (std::uint16_t limit : {std::uint16_t{1}, std::uint16_t{3}, std::uint16_t{256}}) {
      follow_pages(db, limit);
      follow_windows(db, 0, limit);
    }
    follow_windows(db, 150, 2);
  });
  return 0;
}
