#pragma once
// Size bounds of the backup, cutover and import records, applied while their
// compact JSON is produced, so an oversized record is refused before any of
// it reaches the disk. The manifest writer collects the real output and
// refuses any write past its limit; the structured writer below serves
// records written member by member.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace bw {

// Why counting or bounded writing stopped. The two limits are I/O failures
// of kind "other"; a writer that refused a write past its limit stays marked
// exceeded.
enum class BoundedJsonFailure : std::uint8_t {
  InventoryLimit = 0,  // "inventory_limit"
  ManifestLimit = 1,   // "manifest_limit"
  InvalidPath = 2,     // "path contains invalid UTF-8 characters"
  InvalidText = 3,     // "text contains invalid UTF-8 characters"
};

using BoundedJsonStatus = Status<BoundedJsonFailure>;

class BoundedManifestWriter {
 public:
  explicit BoundedManifestWriter(std::uint64_t limit) : limit_(limit) {}

  std::uint64_t limit() const { return limit_; }
  const std::string& buffer() const { return buffer_; }
  std::string take() && { return std::move(buffer_); }

  // Appends the bytes when the buffer stays within the limit; otherwise sets
  // the flag, appends nothing and fails with "manifest_limit". An empty write
  // always succeeds. The limit is checked before the buffer grows.
  BoundedJsonStatus write_manifest_bytes_bounded(std::string_view bytes);
  // The closing "}" of an object.
  BoundedJsonStatus close_manifest_json_object();

 private:
  friend class BoundedManifestWriterTestPeer;
  std::string buffer_;
  std::uint64_t limit_;
  bool exceeded_ = false;
};

// One manifest member whose value is an array of paths: a comma unless it
// is the object's first member, the key, ":", "[", each path as a JSON
// string with commas between them, "]".
BoundedJsonStatus write_path_list_field(BoundedManifestWriter& writer, bool first_member,
                                        std::string_view key,
                                        std::span<const std::filesystem::path> paths);

// The structured form of the same bounds, for records written member by
// member (backup manifest, inventories, import receipt): members in the order
// they are written, no white space, only quote, backslash and control
// characters escaped, everything from U+0080 up as raw UTF-8. A write that
// would take the text past its limit appends nothing and marks the writer
// exceeded; a counting writer keeps nothing, so that a record is measured by
// the very code that later writes it, byte for byte.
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
