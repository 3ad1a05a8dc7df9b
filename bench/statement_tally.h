#pragma once
// Counts, on one SQLite connection, the runs of the statements whose text
// begins with one of the given prefixes, through the statement trace of the
// connection's row change log: what a road reads of the store, told apart
// by statement. Trace callbacks run on the connection's own thread, so
// plain counters serve. The tally stops listening when it goes.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "profile/price_journal/tables/price_tables_sql.h"
#include "profile/sqlite/row_change_log.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// The row change log's statement trace, listened to from outside the log.
class RowChangeLogTestPeer {
 public:
  static void observe_statements(RowChangeLog& log, std::function<void(std::string_view)> observer) {
    std::lock_guard<std::mutex> hold(log.mutex_);
    log.observer_ = std::move(observer);
  }
};

}  // namespace bw

namespace bw::bench_fixture {

class StatementTally {
 public:
  StatementTally(SqliteConnection& connection, std::vector<std::string_view> prefixes)
      : log_(connection.row_changes()), prefixes_(std::move(prefixes)), counts_(prefixes_.size(), 0) {
    ok_ = log_ != nullptr;
    if (ok_) RowChangeLogTestPeer::observe_statements(*log_, [this](std::string_view text) { traced(text); });
  }
  ~StatementTally() {
    if (ok_) RowChangeLogTestPeer::observe_statements(*log_, {});
  }
  StatementTally(const StatementTally&) = delete;
  StatementTally& operator=(const StatementTally&) = delete;

  bool ok() const { return ok_; }
  std::uint64_t count(std::size_t i) const { return i < counts_.size() ? counts_[i] : 0; }
  // The runs of the statements of prefixes first to last, inclusive.
  std::uint64_t count(std::size_t first, std::size_t last) const {
    std::uint64_t sum = 0;
    for (std::size_t i = first; i <= last; ++i) sum += count(i);
    return sum;
  }

 private:
  // The statement's unexpanded text (or a comment naming a trigger, which
  // matches no prefix).
  void traced(std::string_view text) {
    for (std::size_t i = 0; i < prefixes_.size(); ++i) {
      if (text.substr(0, prefixes_[i].size()) == prefixes_[i]) ++counts_[i];
    }
  }

  RowChangeLog* log_ = nullptr;
  std::vector<std::string_view> prefixes_;
  std::vector<std::uint64_t> counts_;
  bool ok_ = false;
};

// What a verified load and its replays read, by statement text: every
// execution row (in replay order, or in table order when the two agree,
// alone or with the facts the counts check), every row again for the replay
// fingerprint, and the profile row (each verified load reads it once; a
// row update reads its blob through it too, so this bounds the loads from
// above). A full row read is a run of any of the three first texts.
inline constexpr std::string_view kReplayRowsPrefix = price_sql::kReplayRows;
inline constexpr std::string_view kReplayRowsInTableOrderPrefix = price_sql::kReplayRowsInTableOrder;
inline constexpr std::string_view kReplayRowsWithFactsPrefix = price_sql::kReplayRowsWithFacts;
inline constexpr std::string_view kFingerprintRowsPrefix = price_sql::kFingerprintExecutions;
inline constexpr std::string_view kProfileRowPrefix =
    "SELECT schema_version,generation,document,custody_blob FROM bw_native_profile WHERE id=1";

}  // namespace bw::bench_fixture
