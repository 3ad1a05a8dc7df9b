#pragma once
// The compact JSON writer of backup records (manifest, inventories and their
// parts): members in the order they are written, no white space, only quote,
// backslash and control characters escaped, everything from U+0080 up as raw
// UTF-8. Unlike core/json's CompactWriter it is bounded: a write that would
// take the text past its limit appends nothing and marks the writer
// exceeded; and it can count instead of write, so that an inventory is
// measured by the very code that later writes it, byte for byte. (The
// token counter in profile/side_records counts no booleans, which every
// inventory holds, so it cannot measure a whole inventory.)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

enum class BackupJsonFailure : std::uint8_t { None, Exceeded, InvalidText };

class BoundedJsonWriter {
 public:
  // Counts only: nothing is kept, size() is the length the text would have.
  static BoundedJsonWriter counting(std::uint64_t limit) { return BoundedJsonWriter(limit, false); }
  static BoundedJsonWriter writing(std::uint64_t limit) { return BoundedJsonWriter(limit, true); }

  BoundedJsonWriter& begin_object();
  BoundedJsonWriter& end_object();
  BoundedJsonWriter& begin_array();
  BoundedJsonWriter& end_array();
  BoundedJsonWriter& key(std::string_view name);
  // Fails with InvalidText when the text is not valid UTF-8.
  BoundedJsonWriter& text(std::string_view value);
  BoundedJsonWriter& optional_text(const std::optional<std::string>& value);
  BoundedJsonWriter& u64(std::uint64_t value);
  BoundedJsonWriter& boolean(bool value);
  BoundedJsonWriter& null();

  bool ok() const { return failure_ == BackupJsonFailure::None; }
  // The first failure; Exceeded whenever the limit was passed at any point.
  BackupJsonFailure failure() const { return exceeded_ ? BackupJsonFailure::Exceeded : failure_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t limit() const { return limit_; }
  // The text written (empty for a counting writer).
  std::string& text_written() { return out_; }

 private:
  BoundedJsonWriter(std::uint64_t limit, bool keep) : limit_(limit), keep_(keep) {}
  void put(std::string_view bytes);
  void before_value();
  void close(char bracket);

  std::string out_;
  std::vector<bool> has_element_;
  std::uint64_t limit_ = 0;
  std::uint64_t size_ = 0;
  BackupJsonFailure failure_ = BackupJsonFailure::None;
  bool exceeded_ = false;
  bool keep_ = false;
  bool after_key_ = false;
};

}  // namespace bw
