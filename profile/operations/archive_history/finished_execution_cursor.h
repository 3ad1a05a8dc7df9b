#pragma once
// Where History's next page of finished executions starts: in the live
// journal (no segment) or in the sealed segment of that number, with the
// executions older than the last one shown, by (created generation,
// execution id). Every execution of a segment is older than every one of a
// newer segment or of the live journal, so the last key also starts each
// older source right, even after a seal moved the live rows into a new
// segment.

#include <cstdint>
#include <optional>
#include <string>

namespace bw {

// A page holds 1 to 256 finished executions.
inline constexpr std::uint16_t kMaxFinishedExecutionPageRows = 256;

struct FinishedExecutionCursor {
  std::optional<std::uint32_t> segment;
  std::uint64_t created_generation = 0;
  std::string execution_id;
  friend bool operator==(const FinishedExecutionCursor&, const FinishedExecutionCursor&) = default;
};

}  // namespace bw
