/*
 * Replaces a cell that repeats earlier bytes by a short reference, and turns that reference back
 * into bytes. The writer is offered plain cells as they are stored and asked about later ones, so
 * a reference names the first place offered with those bytes. The reader checks the form, fetches
 * the named row, unpacks the cell, takes a member or a digest of it where asked, and keeps the
 * result for the next reference to the same place. Both sides share the form bytes, the layout and
 * the limits below, so these have to change together.
 */
#include "profile/price_journal/archive/sealed_cell_references.h"

#include <array>
#include <span>

#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "profile/price_journal/archive/sealed_form_bytes.h"
#include "profile/price_journal/archive/segment_image.h"
#include "profile/sqlite.h"

namespace bw {
namespace {

// The form byte a reference starts with; a plain packed cell starts with
// 'T' or 'B'. Upper case gives TEXT, lower case BLOB.
constexpr char kCopyText = 'S';
constexpr char kCopyBlob = 's';
constexpr char kMemberText = 'M';
constexpr char kMemberBlob = 'm';
constexpr char kDigest = 'D';  // TEXT, followed by the copy or member it digests

// The writer skips members with longer names and the reader refuses them, so lowering this would
// make references already stored unreadable.
constexpr std::size_t kMaxMemberName = 64;
constexpr std::size_t kHexDigestBytes = 64;
// A row id or member name length takes at most nine bytes.
constexpr unsigned kReferenceNumberBits = 63;

// One fixed statement per table a reference may name, in table order.
constexpr std::array<std::string_view, 6> kRowAt{
    "SELECT * FROM bw_sealed_pricing WHERE rowid=?1",
    "SELECT * FROM bw_sealed_automation_cycles WHERE rowid=?1",
    "SELECT * FROM bw_sealed_automation_results WHERE rowid=?1",
    "SELECT * FROM bw_sealed_automation_history WHERE rowid=?1",
    "SELECT * FROM bw_sealed_automation_reviews WHERE rowid=?1",
    "SELECT * FROM bw_sealed_automation_review_attempts WHERE rowid=?1",
};

// The layout is one table byte, one column byte, then the row id as a varint: table 1, column 4,
// row 300 gives 01 04 AC 02. A negative row id would take ten bytes, which read_place refuses.
std::string place_body(std::uint8_t table, std::uint8_t column, std::int64_t rowid) {
  std::string body;
  body.push_back(static_cast<char>(table));
  body.push_back(static_cast<char>(column));
  put_sealed_varint(body, static_cast<std::uint64_t>(rowid));
  return body;
}

struct Place {
  std::uint8_t table = 0;
  std::uint8_t column = 0;
  std::int64_t rowid = 0;
};

std::optional<Place> read_place(std::string_view body, std::size_t& at) {
  // The subtraction is unsigned, so `at` must not be past the end; resolve_named passes 1 for a
  // cell it knows is not empty.
  if (body.size() - at < 2) return std::nullopt;
  Place place;
  place.table = static_cast<std::uint8_t>(body[at++]);
  place.column = static_cast<std::uint8_t>(body[at++]);
  auto rowid = read_sealed_varint(body, at, kReferenceNumberBits);
  // The table number indexes kRowAt in named_cell, so it has to be bounded here.
  if (place.table >= kRowAt.size() || !rowid || *rowid == 0 || *rowid > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  place.rowid = static_cast<std::int64_t>(*rowid);
  return place;
}

// The named cell's bytes, unpacked; it must be a plain packed cell.
std::optional<std::string> named_cell(sqlite3* image, const Place& place, SealedCellReader& reader) {
  auto statement = OneUseStatement::prepare(image, kRowAt[place.table]);
  if (!statement) return std::nullopt;
  StatementUse& use = statement->use();
  if (!use.bind(1, place.rowid)) return std::nullopt;
  auto stepped = use.step();
  if (!stepped || !*stepped) return std::nullopt;
  if (place.column >= use.column_count() || use.column_kind(place.column) != StatementUse::ColumnKind::Blob) {
    return std::nullopt;
  }
  auto raw = use.raw_bytes_column(place.column);
  if (!raw) return std::nullopt;
  const std::string_view cell(reinterpret_cast<const char*>(raw->data()), raw->size());
  // Refusing a reference here keeps resolution one step deep, so a crafted or damaged image cannot
  // form a chain or a loop.
  if (is_reference_cell(cell)) return std::nullopt;
  auto unpacked = unpack_image_cell(cell, reader);
  if (!unpacked) return std::nullopt;
  return std::move(unpacked->bytes);
}

// The string member `name` of the JSON object `bytes` holds, or nothing.
std::optional<std::string> string_member(std::string_view bytes, std::string_view name) {
  // The writer applies the same first-byte test before it parses, so other cells are turned away
  // without the cost of a JSON parse.
  if (bytes.empty() || bytes.front() != '{') return std::nullopt;
  auto json = parse_strict_json(bytes);
  if (!json || !json->is_object()) return std::nullopt;
  const auto found = json->find(std::string(name));
  if (found == json->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// What a copy or member reference (its form byte at `cell[0]`) names, with
// nothing after it.
std::optional<std::string> resolve_named(sqlite3* image, std::string_view cell, SealedCellReader& reader) {
  if (cell.empty()) return std::nullopt;
  const char form = cell.front();
  const bool member = form == kMemberText || form == kMemberBlob;
  if (!member && form != kCopyText && form != kCopyBlob) return std::nullopt;
  std::size_t at = 1;
  auto place = read_place(cell, at);
  if (!place) return std::nullopt;
  std::string_view name;
  if (member) {
    auto length = read_sealed_varint(cell, at, kReferenceNumberBits);
    // The name must fill the rest of the cell exactly: a length of 5 with six bytes left is
    // refused, as is one with four.
    if (!length || *length == 0 || *length > kMaxMemberName || *length != cell.size() - at) return std::nullopt;
    name = cell.substr(at);
    at = cell.size();
  }
  if (at != cell.size()) return std::nullopt;
  auto bytes = named_cell(image, *place, reader);
  if (!bytes || !member) return bytes;
  return string_member(*bytes, name);
}

// The key a reference's result is kept by: its form without the storage
// class, so that a TEXT and a BLOB copy of one cell share it.
std::string result_key(std::string_view cell) {
  std::string key(cell);
  // At most two bytes are looked at, because a digest form has its inner form byte second: "DS…"
  // becomes "Ds…", and "S…" becomes "s…". The break stops before the table byte, which is a number
  // and must not be altered.
  for (std::size_t at = 0; at < key.size() && at < 2; ++at) {
    if (key[at] == kCopyText) key[at] = kCopyBlob;
    if (key[at] == kMemberText) key[at] = kMemberBlob;
    if (key[at] != kDigest) break;
  }
  return key;
}

}  // namespace

bool is_reference_cell(std::string_view cell) {
  if (cell.empty()) return false;
  const char form = cell.front();
  return form == kCopyText || form == kCopyBlob || form == kMemberText || form == kMemberBlob || form == kDigest;
}

// Returns a pointer into named_, which stays good while later results are added because map nodes
// do not move. A digest first resolves the reference behind its form byte, so both results are
// kept and a later copy of the same cell needs no second read. Failures are not kept.
const std::string* SealedReferenceReader::named(std::string_view cell, SealedCellReader& reader) {
  std::string key = result_key(cell);
  if (const auto found = named_.find(key); found != named_.end()) return &found->second;
  std::optional<std::string> bytes;
  if (!cell.empty() && cell.front() == kDigest) {
    const std::string* inner = named(cell.substr(1), reader);
    if (inner != nullptr) bytes = sha256_hex(*inner);
  } else {
    bytes = resolve_named(image_, cell, reader);
  }
  if (!bytes) return nullptr;
  return &named_.emplace(std::move(key), std::move(*bytes)).first->second;
}

std::optional<ResolvedReference> SealedReferenceReader::resolve(std::string_view cell, SealedCellReader& reader) {
  if (!is_reference_cell(cell)) return std::nullopt;
  // A digest names a copy or member, never another digest.
  if (cell.front() == kDigest && (cell.size() < 2 || cell[1] == kDigest)) return std::nullopt;
  const std::string* bytes = named(cell, reader);
  // The size is spent on every call, also when the bytes were already kept, so many small
  // references to one large cell still run into the reader's bounds.
  if (bytes == nullptr || !reader.spend(bytes->size())) return std::nullopt;
  const char form = cell.front();
  return ResolvedReference{form == kCopyText || form == kMemberText || form == kDigest, *bytes};
}

void SealedReferenceWriter::offer(std::uint8_t table, std::uint8_t column, std::int64_t rowid,
                                  std::string_view bytes, bool members) {
  if (bytes.size() < kMinReferencedCellBytes) return;
  std::string body = place_body(table, column, rowid);
  // The storage class inside a digest reference has no effect, since the same bytes are hashed
  // either way; the BLOB form is simply the one written. emplace keeps an earlier entry, so the
  // first place wins.
  digests_.emplace(sha256_hex(bytes), std::string(1, kCopyBlob) + body);
  if (members && bytes.front() == '{') {
    if (auto json = parse_strict_json(bytes); json && json->is_object()) {
      for (const auto& [name, value] : json->items()) {
        if (!value.is_string() || name.empty() || name.size() > kMaxMemberName) continue;
        const std::string& member = value.get_ref<const std::string&>();
        // Shorter members are left out of both maps, so a 40-byte member is not referenced even
        // though a whole cell of 40 bytes would be.
        if (member.size() < kSharedByteStringMin) continue;
        std::string named = body;
        put_sealed_varint(named, name.size());
        named += name;
        digests_.emplace(sha256_hex(member), std::string(1, kMemberBlob) + named);
        members_.emplace(sealed_digest(member), std::move(named));
      }
    }
  }
  // This comes last because it moves `body`, which the digest and member entries above still copy
  // from.
  copies_.emplace(sealed_digest(bytes), std::move(body));
}

// Looks for a whole cell first, then a member, then a digest, so equal bytes found in several
// places give the form that needs the least work to resolve.
std::optional<std::string> SealedReferenceWriter::reference_for(bool text, std::string_view bytes) const {
  if (bytes.size() < kMinReferencedCellBytes) return std::nullopt;
  const std::string key = sealed_digest(bytes);
  if (const auto found = copies_.find(key); found != copies_.end()) {
    return std::string(1, text ? kCopyText : kCopyBlob) + found->second;
  }
  if (const auto found = members_.find(key); found != members_.end()) {
    return std::string(1, text ? kMemberText : kMemberBlob) + found->second;
  }
  // A digest resolves to TEXT, so a BLOB with the same 64 characters must not use it or it would
  // come back with the wrong storage class.
  if (text && bytes.size() == kHexDigestBytes) {
    if (const auto found = digests_.find(bytes); found != digests_.end()) {
      return std::string(1, kDigest) + found->second;
    }
  }
  return std::nullopt;
}

}  // namespace bw
