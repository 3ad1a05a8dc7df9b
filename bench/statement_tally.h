#pragma once
// Counts, on one SQLite connection, the runs of the statements whose text
// begins with one of the given prefixes, through SQLite's statement trace:
// what a road reads of the store, told apart by statement. Trace callbacks
// run on the connection's own thread, so plain counters serve. The trace is
// removed when the tally goes.

#include <sqlite3.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "profile/price_tables/price_tables_sql.h"

namespace bw::bench_fixture {

class StatementTally {
 public:
  StatementTally(sqlite3* db, std::vector<std::string_view> prefixes)
      : db_(db), prefixes_(std::move(prefixes)), counts_(prefixes_.size(), 0) {
    ok_ = db_ != nullptr && sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementTally::traced, this) == SQLITE_OK;
  }
  ~StatementTally() {
    if (ok_) (void)sqlite3_trace_v2(db_, 0, nullptr, nullptr);
  }
  StatementTally(const StatementTally&) = delete;
  StatementTally& operator=(const StatementTally&) = delete;

  bool ok() const { return ok_; }
  std::uint64_t count(std::size_t i) const { return i < counts_.size() ? counts_[i] : 0; }

 private:
  // For SQLITE_TRACE_STMT, `x` is the statement's unexpanded text (or a
  // comment naming a trigger, which matches no prefix).
  static int traced(unsigned type, void* context, void*, void* x) {
    if (type != SQLITE_TRACE_STMT || x == nullptr) return 0;
    auto& tally = *static_cast<StatementTally*>(context);
    const std::string_view text(static_cast<const char*>(x));
    for (std::size_t i = 0; i < tally.prefixes_.size(); ++i) {
      if (text.substr(0, tally.prefixes_[i].size()) == tally.prefixes_[i]) ++tally.counts_[i];
    }
    return 0;
  }

  sqlite3* db_ = nullptr;
  std::vector<std::string_view> prefixes_;
  std::vector<std::uint64_t> counts_;
  bool ok_ = false;
};

// What a verified load and its replays read, by statement text: every
// execution row in replay order, every row again for the replay
// fingerprint, and the profile row (each verified load reads it once; a
// row update reads its blob through it too, so this bounds the loads from
// above).
inline constexpr std::string_view kReplayRowsPrefix = price_sql::kReplayRows;
inline constexpr std::string_view kFingerprintRowsPrefix = price_sql::kFingerprintExecutions;
inline constexpr std::string_view kProfileRowPrefix =
    "SELECT schema_version,generation,document,custody_blob FROM bw_native_profile WHERE id=1";

}  // namespace bw::bench_fixture
