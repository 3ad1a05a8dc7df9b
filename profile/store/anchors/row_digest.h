#pragma once
// The binary digests behind the open anchors: framed SHA-256 input, the
// digest of one stored row, and 256-bit sums of row digests.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/util/sha.h"
#include "core/util/streaming_sha256.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_statement.h"

namespace bw {

using RowDigest = Sha256;

// A running SHA-256 fed with framed byte strings: an 8-byte big-endian
// length, then the bytes.
class FramedSha256 {
 public:
  FramedSha256();

  void framed(std::span<const std::uint8_t> bytes);
  void framed(std::string_view text) { framed(bytes_of(text)); }
  void raw(std::span<const std::uint8_t> bytes);
  void u64(std::uint64_t value);
  RowDigest finish();

 private:
  StreamingSha256 hash_;
};

// The digest of the current row of `row` under `name` (a relation name, or
// the head table's name): every column in order, typed. A REAL value has no
// digest (Binding).
ProfileResult<RowDigest> profile_row_digest(std::string_view name, const StatementUse& row);
// The same over the first `columns` columns (a row read with its rowid
// after them).
ProfileResult<RowDigest> profile_row_digest(std::string_view name, const StatementUse& row, int columns);

// Sums modulo 2^256 of digests read as big-endian numbers.
RowDigest add_digest_u256(const RowDigest& sum, const RowDigest& digest);
RowDigest subtract_digest_u256(const RowDigest& sum, const RowDigest& digest);

inline bool is_zero_digest(const RowDigest& digest) {
  for (std::uint8_t byte : digest) {
    if (byte != 0) return false;
  }
  return true;
}

}  // namespace bw
