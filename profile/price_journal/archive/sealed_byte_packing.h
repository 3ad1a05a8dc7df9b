#pragma once
// The compact form of a sealed cell. Stored records spell every byte
// string as a JSON array of integers, often nested (a signed reply inside a
// record inside a row), so the same bytes take three to ten times their
// length and the same reply appears in several cells. Packing replaces each
// such array by its bytes, packed again in turn, and stores a long byte
// string once in a table keyed by its SHA-256, referenced from every cell
// that repeats it. Unpacking renders the arrays in the one spelling the
// writer matched, so the stored cell comes back byte for byte; the signed
// bytes are never re-encoded, only re-derived.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bw {

// Byte strings at least this long are stored once and referenced.
inline constexpr std::size_t kSharedByteStringMin = 64;

// What packing found to store once: SHA-256 of the bytes (32 raw bytes) to
// their packed form.
using SharedByteStrings = std::map<std::string, std::string, std::less<>>;

// `cell` packed; byte strings to be stored once are added to `shared`.
std::string pack_sealed_cell(std::string_view cell, SharedByteStrings& shared);

// Unpacks what pack_sealed_cell wrote, against the shared byte strings of
// the same segment. Every referenced string is checked against its digest
// once and kept in `unpacked`; nothing, on any malformed input, a missing
// or wrong reference, nesting past a fixed depth, output past `max_bytes`
// over every cell the reader unpacks, or one cell's output past
// `max_cell_bytes`. Both bounds are spent as the output grows, nested
// strings included, so a small input never expands far past them.
class SealedCellReader {
 public:
  // Where the shared byte strings are looked up by digest: the packed form,
  // or null when there is none; a string found stays valid while the
  // reader lives.
  using SharedLookup = std::function<const std::string*(std::string_view digest)>;

  SealedCellReader(const SharedByteStrings& shared, std::size_t max_bytes,
                   std::size_t max_cell_bytes = static_cast<std::size_t>(-1))
      : shared_([&shared](std::string_view digest) -> const std::string* {
          const auto found = shared.find(digest);
          return found == shared.end() ? nullptr : &found->second;
        }),
        total_(max_bytes),
        cell_max_(max_cell_bytes) {}
  SealedCellReader(SharedLookup shared, std::size_t max_bytes,
                   std::size_t max_cell_bytes = static_cast<std::size_t>(-1))
      : shared_(std::move(shared)), total_(max_bytes), cell_max_(max_cell_bytes) {}
  std::optional<std::string> unpack(std::string_view packed);
  // A reader kept for many cells bounds each one: the output allowed from
  // here on.
  void allow(std::size_t max_bytes) { total_ = max_bytes; }
  // Output produced elsewhere from what this reader unpacked (a cell
  // copied again) spent as if unpacked here; false, spending nothing, past
  // either bound.
  bool spend(std::size_t bytes) {
    if (bytes > total_ || bytes > cell_max_) return false;
    total_ -= bytes;
    return true;
  }

 private:
  bool unpack_into(std::string_view packed, std::string& out, unsigned depth);
  bool render_array(std::string_view bytes, std::string& out);
  const std::string* shared_string(std::string_view digest, unsigned depth);

  SharedLookup shared_;
  std::size_t total_;     // left for every cell still to come
  std::size_t cell_max_;  // for any one cell
  std::size_t budget_ = 0;  // left for the cell being unpacked
  std::map<std::string, std::string, std::less<>> unpacked_;
  std::map<std::string, bool, std::less<>> opening_;  // guards against a string that names itself
};

}  // namespace bw
