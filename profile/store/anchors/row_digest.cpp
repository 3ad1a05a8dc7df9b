/*
 * Hashes a stored row into one typed, length-framed SHA-256 and adds or subtracts such digests as
 * 256-bit numbers. The domain text goes in first, then the name, then a tag byte and value for
 * each column, so moving bytes between columns or changing a type changes the input. Sums don't
 * depend on order, so one row can be taken out of a total without rehashing the others.
 */
#include "profile/store/anchors/row_digest.h"

#include <cstdlib>

namespace bw {
namespace {

constexpr std::string_view kRowDomain = "velmorant.brackenway.profile-row/v1";

std::array<std::uint8_t, 8> big_endian(std::uint64_t value) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The lowest byte lands last whatever the host's byte order: 258 ends in 0x01 0x02.
    out[out.size() - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return out;
}

}  // namespace

// SHA-256 over memory fails only when allocation fails; there is no digest
// to return then, so the process ends rather than anchor a wrong one.
FramedSha256::FramedSha256() {
  if (!hash_.ok()) std::abort();
}

void FramedSha256::raw(std::span<const std::uint8_t> bytes) {
  // An empty framed string still leaves its mark, the eight zero bytes of its length.
  if (bytes.empty()) return;
  if (!hash_.update(bytes)) std::abort();
}

void FramedSha256::u64(std::uint64_t value) { raw(big_endian(value)); }

void FramedSha256::framed(std::span<const std::uint8_t> bytes) {
  u64(bytes.size());
  raw(bytes);
}

RowDigest FramedSha256::finish() {
  auto digest = hash_.finish();
  if (!digest) std::abort();
  return *digest;
}

ProfileResult<RowDigest> profile_row_digest(std::string_view name, const StatementUse& row) {
  return profile_row_digest(name, row, row.column_count());
}

ProfileResult<RowDigest> profile_row_digest(std::string_view name, const StatementUse& row, int columns) {
  // Zero columns is accepted and digests the domain and name alone.
  if (columns < 0 || columns > row.column_count()) return profile_error(ProfileErrorKind::Database);
  FramedSha256 hash;
  hash.framed(kRowDomain);
  hash.framed(name);
  for (int column = 0; column < columns; ++column) {
    using Kind = StatementUse::ColumnKind;
    switch (row.column_kind(column)) {
      case Kind::Null:
        // The tag stands alone, which keeps NULL apart from empty text (0x02 and a zero length).
        hash.raw(std::array<std::uint8_t, 1>{0x00});
        break;
      case Kind::Integer: {
        BW_TRY(auto value, row.int64_column(column));
        hash.raw(std::array<std::uint8_t, 1>{0x01});
        // The cast keeps the two's-complement bits, so -1 goes in as eight 0xFF bytes.
        hash.u64(static_cast<std::uint64_t>(value));
        break;
      }
      case Kind::Text: {
        BW_TRY(auto bytes, row.raw_bytes_column(column));
        hash.raw(std::array<std::uint8_t, 1>{0x02});
        hash.framed(bytes);
        break;
      }
      case Kind::Blob: {
        BW_TRY(auto bytes, row.raw_bytes_column(column));
        hash.raw(std::array<std::uint8_t, 1>{0x03});
        hash.u64(bytes.size());
        // The content enters as its own SHA-256, so a blob of whatever size adds a fixed-length
        // entry.
        FramedSha256 blob;
        blob.raw(bytes);
        hash.raw(blob.finish());
        break;
      }
      case Kind::Real:
        return profile_error(ProfileErrorKind::Binding);
    }
  }
  return hash.finish();
}

RowDigest add_digest_u256(const RowDigest& sum, const RowDigest& digest) {
  RowDigest out{};
  unsigned carry = 0;
  for (std::size_t i = out.size(); i-- > 0;) {
    const unsigned total = unsigned{sum[i]} + unsigned{digest[i]} + carry;
    out[i] = static_cast<std::uint8_t>(total & 0xFFu);
    // 0xFF + 0x01 stores 0x00 and carries 1; a carry out of the first byte is dropped.
    carry = total >> 8;
  }
  return out;
}

RowDigest subtract_digest_u256(const RowDigest& sum, const RowDigest& digest) {
  RowDigest out{};
  int borrow = 0;
  for (std::size_t i = out.size(); i-- > 0;) {
    int difference = int{sum[i]} - int{digest[i]} - borrow;
    // 0x00 - 0x01 stores 0xFF and borrows 1, so subtracting undoes an addition even after the sum
    // wrapped.
    borrow = difference < 0 ? 1 : 0;
    if (difference < 0) difference += 256;
    out[i] = static_cast<std::uint8_t>(difference);
  }
  return out;
}

}  // namespace bw
