#pragma once
// The worker's outcome sentences returned by value: the early ends of a
// listing-snapshot scan, the storage refusal texts and the pricing readiness
// reasons.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace bw {

// The value that ends a listing-snapshot scan early.
struct ScanStatus {
  std::uint8_t kind = 0;
  std::string message;
  friend bool operator==(const ScanStatus&, const ScanStatus&) = default;
};

ScanStatus describe_snapshot_request_missing();
ScanStatus describe_snapshot_clock_unavailable();

// The storage refusal texts and the two kinds built here (the refusal record
// itself belongs to storage admission).
inline constexpr std::uint8_t kRefusalNeedsRecovery = 0;
inline constexpr std::uint8_t kRefusalNotWritable = 3;
inline constexpr std::string_view kStorageNeedsRecoveryText =
    "App-local storage needs recovery. Keep this application folder and its data together; no replacement "
    "profile was created.";
inline constexpr std::string_view kStorageNotWritableText =
    "This application folder is not writable. Move a fresh installation to a writable portable folder. Existing "
    "data requires an explicit verified relocation; do not copy or reset it.";
inline constexpr std::string_view kImportNeedsRecoveryText = "Interrupted profile import needs recovery.";

struct StorageRefusalText {
  std::uint8_t kind = kRefusalNeedsRecovery;
  std::string message;
  friend bool operator==(const StorageRefusalText&, const StorageRefusalText&) = default;
};

StorageRefusalText make_storage_recovery_error();

std::string describe_waiting_for_readiness();

enum class ReadinessBlocker : std::uint8_t {
  ReadyForEvaluation,
  WaitingForSnapshot,
  RigOffline,
  ProviderAutopriceActive,
  CurrencyAbsent,
  CurrencyDisabled,
  NoCapacity,
};
std::string describe_readiness_blocker(ReadinessBlocker blocker);

// " · " + window + ": " + amount + " " + unit + " /s", each part redacted.
std::string format_hashrate_entry(std::string_view window, std::string_view amount, std::string_view unit);

}  // namespace bw
