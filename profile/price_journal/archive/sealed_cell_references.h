#pragma once
// Cells of the sealed automation rows that name another cell of the same
// image instead of repeating it. An automatic visit stores the same signed
// exchange several times over: the cycle keeps the recommendation request
// its pricing row already holds and the reply that row's completion
// carries as a member, the review keeps the cycle's pair again, and every
// row keeps the digests of its documents beside them. Sealed, each is kept
// once and the others name it: a copy of a cell, a copy of a string member
// of a cell's JSON object, or the lowercase hex SHA-256 of either. A named
// cell is always a plain packed cell, so a reference never leads to
// another. Only compact images of the form that writes them hold them.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "profile/price_journal/archive/sealed_byte_packing.h"

namespace bw {

// The image tables a reference may name a cell of: the sealed pricing rows,
// then the packed automation tables in the order of
// sealed_automation_tables().
inline constexpr std::uint8_t kSealedPricingTable = 0;
inline constexpr std::uint8_t kSealedAutomationTableBase = 1;

// Cells shorter than this are kept as they are: naming them saves little.
inline constexpr std::size_t kMinReferencedCellBytes = 16;

// True when the packed cell is a reference (whatever its form).
bool is_reference_cell(std::string_view cell);

// A reference resolved: the bytes and whether they are TEXT (else BLOB);
// nothing for a malformed reference, one that names no plain cell of the
// image, or a member the named cell does not hold as a string.
struct ResolvedReference {
  bool text = false;
  std::string bytes;
};

// Resolves the references of one image, each named cell (and each member
// or digest of one) read once and kept while the reader lives: a visit's
// rows name the same few cells many times. The image must not change
// meanwhile. Every result is spent from `reader`'s bounds.
class SealedReferenceReader {
 public:
  explicit SealedReferenceReader(sqlite3* image) : image_(image) {}
  std::optional<ResolvedReference> resolve(std::string_view cell, SealedCellReader& reader);

 private:
  const std::string* named(std::string_view cell, SealedCellReader& reader);

  sqlite3* image_;
  // By the reference without its storage class: the bytes it names.
  std::map<std::string, std::string, std::less<>> named_;
};

// The writer's side: the plain cells written so far, by what they hold,
// and the reference that names an earlier one for a cell to come.
class SealedReferenceWriter {
 public:
  // A plain cell written at `rowid` of `table` (a reference gives its own
  // storage class); `members` also offers the long string members of a
  // JSON object it holds.
  void offer(std::uint8_t table, std::uint8_t column, std::int64_t rowid, std::string_view bytes, bool members);
  // The reference for a cell of these bytes, or nothing when no earlier
  // cell holds them.
  std::optional<std::string> reference_for(bool text, std::string_view bytes) const;

 private:
  // Keyed by the SHA-256 of the bytes: the reference's body (its form byte
  // left out), the first place that holds them.
  std::map<std::string, std::string, std::less<>> copies_;
  std::map<std::string, std::string, std::less<>> members_;
  // Keyed by the lowercase hex digest: a whole reference to what it digests.
  std::map<std::string, std::string, std::less<>> digests_;
};

}  // namespace bw
