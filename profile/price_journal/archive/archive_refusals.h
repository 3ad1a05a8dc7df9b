#pragma once
// The details a refusal over the sealed segments carries, apart from the
// open's check, for the code that only builds or names one.

#include <cstdint>

namespace bw {

// The refusals, as StorageError{Profile, Corrupt} with `detail` one of
// these, `needed` what the signed head says and `allowed` what was found.
namespace archive_refusal {
inline constexpr std::uint8_t kRecordsCut = 40;       // needed: segments the head counts; allowed: records
inline constexpr std::uint8_t kRecordsAdded = 41;     // the same, more records than the head counts
inline constexpr std::uint8_t kTipChanged = 42;       // needed: the segment whose record differs
inline constexpr std::uint8_t kHistoryIsNewer = 43;   // needed: a segment sealed after the records; allowed: records
// A backup's refusal (StorageErrorKind::Changed): needed is the segment
// whose file differs from its record.
inline constexpr std::uint8_t kDamagedSegmentCopy = 44;
}  // namespace archive_refusal

}  // namespace bw
