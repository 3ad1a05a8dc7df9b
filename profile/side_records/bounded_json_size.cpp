/*
 * Produces compact JSON under a byte limit that is checked before each append. The manifest writer
 * takes ready-made bytes, and the path list function feeds it piece by piece, stopping at the
 * first refusal. The structured writer sends every piece through one bounded append and tracks
 * commas with a stack of open containers. Its first failure turns later appends into no-ops, so a
 * chain of calls needs only one check at its end.
 */
#include "profile/side_records/bounded_json_size.h"

#include <array>
#include <charconv>

#include "core/json/compact_writer.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

// The path's bytes as UTF-8 text, or nothing when they are not UTF-8.
std::optional<std::string_view> path_text(const std::filesystem::path& path) {
  // A view into the path's own bytes, valid only while the path lives.
  const std::string_view text = path.native();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The compact writer's own string form, so that the manifest and the
// records written elsewhere escape alike.
std::optional<std::string> json_string(std::string_view text) {
  CompactWriter w;
  w.begin_array().text(text).end_array();
  auto written = w.take_plain();
  if (!written) return std::nullopt;
  // Cuts off the array's two brackets: ["a"] has 5 bytes, and the 3 from offset 1 are the quoted
  // string.
  return written->substr(1, written->size() - 2);
}

}  // namespace

BoundedJsonStatus BoundedManifestWriter::write_manifest_bytes_bounded(std::string_view bytes) {
  if (bytes.empty()) return Ok<BoundedJsonFailure>();
  // Testing the size alone first keeps the subtraction from wrapping. With limit 10 and 7 bytes
  // held, 3 more fit (7 > 7 is false) and 4 are refused (7 > 6).
  if (bytes.size() > limit_ || buffer_.size() > limit_ - bytes.size()) {
    exceeded_ = true;
    return Err{BoundedJsonFailure::ManifestLimit};
  }
  buffer_.append(bytes);
  return Ok<BoundedJsonFailure>();
}

BoundedJsonStatus BoundedManifestWriter::close_manifest_json_object() {
  return write_manifest_bytes_bounded("}");
}

// A failure part way leaves the pieces already appended in the writer, so its buffer is a whole
// member only after success.
BoundedJsonStatus write_path_list_field(BoundedManifestWriter& writer, bool first_member,
                                        std::string_view key,
                                        std::span<const std::filesystem::path> paths) {
  const auto key_text = json_string(key);
  if (!key_text) return Err{BoundedJsonFailure::InvalidText};
  if (!first_member) {
    BW_TRY_STATUS(writer.write_manifest_bytes_bounded(","));
  }
  BW_TRY_STATUS(writer.write_manifest_bytes_bounded(*key_text));
  BW_TRY_STATUS(writer.write_manifest_bytes_bounded(":["));
  bool first = true;
  for (const auto& path : paths) {
    const auto text = path_text(path);
    if (!text) return Err{BoundedJsonFailure::InvalidPath};
    const auto value = json_string(*text);
    if (!value) return Err{BoundedJsonFailure::InvalidPath};
    if (!first) {
      BW_TRY_STATUS(writer.write_manifest_bytes_bounded(","));
    }
    first = false;
    BW_TRY_STATUS(writer.write_manifest_bytes_bounded(*value));
  }
  return writer.write_manifest_bytes_bounded("]");
}

// Once a write has failed, shorter ones that would still fit are dropped too, so the kept text is
// always an unbroken prefix. Counting and writing differ only in the final append, which keeps
// their sizes equal.
void BoundedJsonWriter::put(std::string_view bytes) {
  if (!ok() || bytes.empty()) return;
  if (bytes.size() > limit_ - size_) {  // size_ never passes limit_
    exceeded_ = true;
    failure_ = BackupJsonFailure::Exceeded;
    return;
  }
  size_ += bytes.size();
  if (keep_) out_.append(bytes);
}

// A value right after a key takes no comma, since the key already wrote it. In {"a":1,"b":2} the
// comma comes from key("b"), which finds the object's flag set by key("a"). At top level the stack
// is empty and nothing is written.
void BoundedJsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_element_.empty()) {
    if (has_element_.back()) put(",");
    has_element_.back() = true;
  }
}

BoundedJsonWriter& BoundedJsonWriter::begin_object() {
  before_value();
  put("{");
  has_element_.push_back(false);
  return *this;
}

BoundedJsonWriter& BoundedJsonWriter::begin_array() {
  before_value();
  put("[");
  has_element_.push_back(false);
  return *this;
}

void BoundedJsonWriter::close(char bracket) {
  // Refuses a close with nothing open or with a key still waiting for its value.
  if (has_element_.empty() || after_key_) {
    // This may replace an earlier Exceeded, but failure() still reports Exceeded because exceeded_
    // stays set.
    failure_ = BackupJsonFailure::InvalidText;
    return;
  }
  has_element_.pop_back();
  put(std::string_view(&bracket, 1));
}

BoundedJsonWriter& BoundedJsonWriter::end_object() {
  close('}');
  return *this;
}

BoundedJsonWriter& BoundedJsonWriter::end_array() {
  close(']');
  return *this;
}

BoundedJsonWriter& BoundedJsonWriter::key(std::string_view name) {
  text(name);
  put(":");
  // Set only after text() has run, because the name itself must go through the comma logic as an
  // ordinary element.
  after_key_ = true;
  return *this;
}

BoundedJsonWriter& BoundedJsonWriter::text(std::string_view value) {
  if (!ok()) return *this;
  if (!is_valid_utf8(value)) {
    failure_ = BackupJsonFailure::InvalidText;
    return *this;
  }
  before_value();
  put("\"");
  // run marks the start of the bytes not yet written, so plain stretches go out in one piece. For
  // a, newline, b: "a" is put, then the two-byte escape, run becomes 2, and the tail "b" follows
  // the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    const char* escape = nullptr;
    std::array<char, 7> unicode{};
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\f': escape = "\\f"; break;
      case '\r': escape = "\\r"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          unicode = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF], '\0'};
          escape = unicode.data();
        }
    }
    if (escape == nullptr) continue;
    put(value.substr(run, i - run));
    put(escape);
    run = i + 1;
  }
  put(value.substr(run));
  put("\"");
  return *this;
}

BoundedJsonWriter& BoundedJsonWriter::optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : null();
}

BoundedJsonWriter& BoundedJsonWriter::u64(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  before_value();
  put(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
  return *this;
}

BoundedJsonWriter& BoundedJsonWriter::boolean(bool value) {
  before_value();
  put(value ? "true" : "false");
  return *this;
}

BoundedJsonWriter& BoundedJsonWriter::null() {
  before_value();
  put("null");
  return *this;
}

}  // namespace bw
