#pragma once
// Size bounds of the backup, cutover and import records, applied while their
// compact JSON is produced, so an oversized record is refused before any of
// it reaches the disk. The counter walks a record as the compact writer
// (core/json/compact_writer.h) would and only adds up bytes; the manifest
// writer collects the real output and refuses any write past its limit; the
// structured writer below serves records written member by member.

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
// of kind "other"; callers tell a limit from any other failure by the
// exceeded flag alone.
enum class BoundedJsonFailure : std::uint8_t {
  InventoryLimit = 0,  // "inventory_limit"
  ManifestLimit = 1,   // "manifest_limit"
  InvalidPath = 2,     // "path contains invalid UTF-8 characters"
  InvalidText = 3,     // "text contains invalid UTF-8 characters"
};

using BoundedJsonStatus = Status<BoundedJsonFailure>;

std::string_view bounded_json_failure_text(BoundedJsonFailure failure) noexcept;

// The state of one open sequence or object: empty (its length was known to
// be 0, so it is closed already), first (no element yet), rest. Held by the
// caller, so counting allocates nothing.
enum class JsonContainerState : std::uint8_t { Empty, First, Rest };

class InventoryByteCounter {
 public:
  explicit InventoryByteCounter(std::uint64_t limit) : limit_(limit) {}

  std::uint64_t count() const { return count_; }
  std::uint64_t limit() const { return limit_; }
  bool exceeded() const { return exceeded_; }

  // A string value or key: its quotes, each byte that needs no escape, two
  // bytes for \" \\ \b \t \n \f \r and six for any other control byte.
  // A text that is not UTF-8 is refused, as the writer would refuse it.
  BoundedJsonStatus count_json_str(std::string_view text);
  // Decimal digits of a number.
  BoundedJsonStatus count_json_u64(std::uint64_t value);
  BoundedJsonStatus count_json_u32(std::uint32_t value);
  // A duration as its whole milliseconds: seconds * 1000 + nanos / 10^6,
  // in 128 bits so that it cannot overflow.
  BoundedJsonStatus count_json_duration_ms(std::uint64_t seconds, std::uint32_t nanos);
  // A path as its UTF-8 text, counted as a string.
  BoundedJsonStatus count_json_path(const std::filesystem::path& path);
  BoundedJsonStatus count_json_null();

  // Opens a sequence or object; a length known to be 0 counts the closing
  // bracket at once and leaves the container empty.
  BoundedJsonStatus count_json_seq_start(std::optional<std::uint64_t> length,
                                         JsonContainerState& state);
  BoundedJsonStatus count_json_struct_start(std::optional<std::uint64_t> length,
                                            JsonContainerState& state);
  // Before each element of a sequence: the comma unless it is the first.
  BoundedJsonStatus count_json_element(JsonContainerState& state);
  // One key of an object: the comma unless it is the first, then the key.
  BoundedJsonStatus count_json_key(std::string_view key, JsonContainerState& state);
  // The colon between a key and its value.
  BoundedJsonStatus count_json_colon();
  // A whole member head: count_json_key, then the colon.
  BoundedJsonStatus count_json_member(std::string_view key, JsonContainerState& state);
  BoundedJsonStatus count_json_seq_end(JsonContainerState state);
  BoundedJsonStatus count_json_struct_end(JsonContainerState state);

 private:
  // Adds n when the total neither wraps nor passes the limit (reaching it
  // exactly is allowed); otherwise sets the flag for good and keeps the count.
  BoundedJsonStatus add(std::uint64_t n);
  BoundedJsonStatus start(std::optional<std::uint64_t> length, JsonContainerState& state);
  BoundedJsonStatus end(JsonContainerState state);

  std::uint64_t count_ = 0;
  std::uint64_t limit_;
  bool exceeded_ = false;
};

class BoundedManifestWriter {
 public:
  explicit BoundedManifestWriter(std::uint64_t limit) : limit_(limit) {}

  std::uint64_t limit() const { return limit_; }
  bool exceeded() const { return exceeded_; }
  const std::string& buffer() const { return buffer_; }
  std::string take() && { return std::move(buffer_); }

  // Appends the bytes when the buffer stays within the limit; otherwise sets
  // the flag, appends nothing and fails with "manifest_limit". An empty write
  // always succeeds. The limit is checked before the buffer grows.
  BoundedJsonStatus write_manifest_bytes_bounded(std::string_view bytes);
  // The closing "}" of an object.
  BoundedJsonStatus close_manifest_json_object();

 private:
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

struct InventoryChanges {
  std::span<const std::filesystem::path> added;
  std::span<const std::filesystem::path> removed;
  std::span<const std::filesystem::path> changed;
};

// The manifest member `inventory_changes`: {"added":[..],"removed":[..],"changed":[..]}.
BoundedJsonStatus write_inventory_changes(BoundedManifestWriter& writer, bool first_member,
                                          const InventoryChanges& changes);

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
