#pragma once
// The pace of retrying a failed resume or reconciliation: the reply's
// Retry-After when it gave one, else a wait doubling from 10 s up to 300 s,
// so that a failure is never retried on every worker tick. A profile disk
// without room is no failing peer: its tries wait the first wait each, so
// the try after space is freed is seconds away, not minutes.

#include <cstdint>
#include <optional>

namespace bw {

inline constexpr std::uint64_t kRecoveryFirstWait = 10;
inline constexpr std::uint64_t kRecoveryLongestWait = 300;

class RecoveryBackoff {
 public:
  // Monotonic seconds throughout.
  bool may_attempt(std::uint64_t now) const { return !not_before_ || now >= *not_before_; }
  // Returns the wait chosen.
  std::uint64_t record_failure(std::uint64_t now, std::optional<std::uint64_t> retry_after);
  // A try the full disk refused: the first wait, and the doubling a failing
  // peer earned before is left as it was. Returns the wait chosen.
  std::uint64_t record_disk_full(std::uint64_t now);
  void record_success() {
    doubled_ = 0;
    refused_in_a_row_ = 0;
    not_before_.reset();
  }
  // Counts the failures in a row that refused the stored state itself
  // (those a retry cannot mend); any other failure ends the run.
  void record_refusal(bool refused_state) {
    if (!refused_state) {
      refused_in_a_row_ = 0;
    } else if (refused_in_a_row_ < UINT32_MAX) {
      ++refused_in_a_row_;
    }
  }
  std::uint32_t refused_in_a_row() const { return refused_in_a_row_; }
  std::optional<std::uint64_t> not_before() const { return not_before_; }

 private:
  std::uint32_t doubled_ = 0;
  std::uint32_t refused_in_a_row_ = 0;
  std::optional<std::uint64_t> not_before_;
};

}  // namespace bw
