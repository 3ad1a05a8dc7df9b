#include "profile/price_journal/archive/sealed_byte_packing.h"

#include <algorithm>
#include <charconv>

#include "profile/price_journal/archive/sealed_form_bytes.h"

namespace bw {
namespace {

// Marker bytes. None can occur unescaped in a stored cell (compact JSON
// never holds a raw control character), but packing accepts any bytes: a
// literal marker byte is escaped.
constexpr char kEscape = '\x01';   // the next byte is literal
constexpr char kInline = '\x02';   // varint length, then that many packed bytes
constexpr char kShared = '\x03';   // 32 bytes: SHA-256 of a shared byte string
constexpr std::size_t kDigestBytes = 32;
// Shorter arrays stay as they are: a marker would save little.
constexpr std::size_t kMinArrayElements = 8;
constexpr unsigned kMaxDepth = 16;
// An inline length takes at most five bytes.
constexpr unsigned kInlineLengthBits = 35;

bool is_marker(char c) { return c == kEscape || c == kInline || c == kShared; }

// The array of integers 0 to 255 starting at `text[at]`, spelt exactly as
// its canonical rendering ('[', decimals without leading zeros, commas,
// ']'); its length in `consumed`.
std::optional<std::string> canonical_byte_array(std::string_view text, std::size_t at, std::size_t& consumed) {
  if (at >= text.size() || text[at] != '[') return std::nullopt;
  std::string bytes;
  std::size_t i = at + 1;
  for (;;) {
    const std::size_t start = i;
    unsigned value = 0;
    // At most three digits; an unsigned read takes no sign.
    const char* first = text.data() + start;
    const auto read = std::from_chars(first, first + std::min<std::size_t>(3, text.size() - start), value);
    i += static_cast<std::size_t>(read.ptr - first);
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
    if (i >= text.size()) return std::nullopt;
    if (text[i] == ']') break;
    if (text[i] != ',') return std::nullopt;
    ++i;
  }
  if (bytes.size() < kMinArrayElements) return std::nullopt;
  consumed = i + 1 - at;
  return bytes;
}

void pack_into(std::string_view text, SharedByteStrings& shared, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t consumed = 0;
    if (text[i] == '[') {
      if (auto bytes = canonical_byte_array(text, i, consumed)) {
        if (bytes->size() >= kSharedByteStringMin) {
          std::string digest = sealed_digest(*bytes);
          if (shared.find(digest) == shared.end()) {
            std::string inner;
            pack_into(*bytes, shared, inner);
            shared.emplace(digest, std::move(inner));
          }
          out.push_back(kShared);
          out += digest;
        } else {
          std::string inner;
          pack_into(*bytes, shared, inner);
          out.push_back(kInline);
          put_sealed_varint(out, inner.size());
          out += inner;
        }
        i += consumed;
        continue;
      }
    }
    if (is_marker(text[i])) out.push_back(kEscape);
    out.push_back(text[i]);
    ++i;
  }
}

}  // namespace

std::string pack_sealed_cell(std::string_view cell, SharedByteStrings& shared) {
  std::string out;
  out.reserve(cell.size() / 3);
  pack_into(cell, shared, out);
  return out;
}

std::optional<std::string> SealedCellReader::unpack(std::string_view packed) {
  const std::size_t allowed = std::min(total_, cell_max_);
  budget_ = allowed;
  std::string out;
  const bool ok = unpack_into(packed, out, 0);
  // What the cell spent is gone for the cells after it, refused or not: a
  // string unpacked on the way is kept.
  total_ -= allowed - budget_;
  budget_ = 0;
  if (!ok) return std::nullopt;
  return out;
}

bool SealedCellReader::render_array(std::string_view bytes, std::string& out) {
  if (bytes.size() * 4 + 2 > budget_) return false;
  const std::size_t before = out.size();
  out.push_back('[');
  char digits[4];
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    if (n != 0) out.push_back(',');
    const auto value = static_cast<unsigned char>(bytes[n]);
    const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(value));
    out.append(digits, written.ptr);
  }
  out.push_back(']');
  budget_ -= out.size() - before;
  return true;
}

const std::string* SealedCellReader::shared_string(std::string_view digest, unsigned depth) {
  if (auto found = unpacked_.find(digest); found != unpacked_.end()) return &found->second;
  const std::string* stored = shared_(digest);
  if (stored == nullptr) return nullptr;
  auto [marker, fresh] = opening_.emplace(std::string(digest), true);
  if (!fresh) return nullptr;
  std::string bytes;
  const bool ok = unpack_into(*stored, bytes, depth + 1);
  opening_.erase(marker);
  if (!ok || bytes.size() < kSharedByteStringMin || sealed_digest(bytes) != digest) return nullptr;
  return &unpacked_.emplace(std::string(digest), std::move(bytes)).first->second;
}

bool SealedCellReader::unpack_into(std::string_view packed, std::string& out, unsigned depth) {
  if (depth > kMaxDepth) return false;
  std::size_t i = 0;
  while (i < packed.size()) {
    const char c = packed[i++];
    if (c == kEscape) {
      if (i >= packed.size() || !is_marker(packed[i])) return false;
      if (budget_ == 0) return false;
      out.push_back(packed[i++]);
      --budget_;
    } else if (c == kInline) {
      auto length = read_sealed_varint(packed, i, kInlineLengthBits);
      if (!length || *length > packed.size() - i) return false;
      std::string bytes;
      if (!unpack_into(packed.substr(i, *length), bytes, depth + 1)) return false;
      if (bytes.size() < kMinArrayElements || bytes.size() >= kSharedByteStringMin) return false;
      i += *length;
      if (!render_array(bytes, out)) return false;
    } else if (c == kShared) {
      if (packed.size() - i < kDigestBytes) return false;
      const std::string* bytes = shared_string(packed.substr(i, kDigestBytes), depth);
      if (bytes == nullptr) return false;
      i += kDigestBytes;
      if (!render_array(*bytes, out)) return false;
    } else {
      if (budget_ == 0) return false;
      out.push_back(c);
      --budget_;
    }
  }
  return true;
}

}  // namespace bw
