#pragma once
// A byte counter that walks a record as the compact writer
// (core/json/compact_writer.h) would and only adds up bytes, and the
// `inventory_changes` manifest member: the size rules the bounded writers'
// tests check their output against.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/util/utf8.h"
#include "profile/side_records/bounded_json_size.h"

namespace bw {
namespace inventory_counter_detail {

__extension__ typedef unsigned __int128 Wide;

inline std::uint64_t decimal_digits(Wide value) {
  std::uint64_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace inventory_counter_detail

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

struct InventoryChanges {
  std::span<const std::filesystem::path> added;
  std::span<const std::filesystem::path> removed;
  std::span<const std::filesystem::path> changed;
};

// The manifest member `inventory_changes`: {"added":[..],"removed":[..],"changed":[..]}.
BoundedJsonStatus write_inventory_changes(BoundedManifestWriter& writer, bool first_member,
                                          const InventoryChanges& changes);

inline BoundedJsonStatus InventoryByteCounter::add(std::uint64_t n) {
  if (n > limit_ || count_ > limit_ - n) {
    exceeded_ = true;
    return Err{BoundedJsonFailure::InventoryLimit};
  }
  count_ += n;
  return Ok<BoundedJsonFailure>();
}

inline BoundedJsonStatus InventoryByteCounter::count_json_str(std::string_view text) {
  if (!is_valid_utf8(text)) return Err{BoundedJsonFailure::InvalidText};
  if (auto s = add(1); !s) return s;
  // Runs of bytes that need no escape are added in one step, each escape in one.
  std::uint64_t run = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    std::uint64_t escape = 0;
    switch (c) {
      case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t':
        escape = 2;
        break;
      default:
        if (c < 0x20) escape = 6;
        break;
    }
    if (escape == 0) {
      ++run;
      continue;
    }
    if (auto s = add(run); !s) return s;
    run = 0;
    if (auto s = add(escape); !s) return s;
  }
  if (auto s = add(run); !s) return s;
  return add(1);
}

inline BoundedJsonStatus InventoryByteCounter::count_json_u64(std::uint64_t value) {
  return add(inventory_counter_detail::decimal_digits(value));
}

inline BoundedJsonStatus InventoryByteCounter::count_json_u32(std::uint32_t value) {
  return add(inventory_counter_detail::decimal_digits(value));
}

inline BoundedJsonStatus InventoryByteCounter::count_json_duration_ms(std::uint64_t seconds,
                                                                      std::uint32_t nanos) {
  const inventory_counter_detail::Wide ms =
      inventory_counter_detail::Wide{seconds} * 1000U + inventory_counter_detail::Wide{nanos} / 1'000'000U;
  return add(inventory_counter_detail::decimal_digits(ms));
}

inline BoundedJsonStatus InventoryByteCounter::count_json_path(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  if (!is_valid_utf8(text)) return Err{BoundedJsonFailure::InvalidPath};
  return count_json_str(text);
}

inline BoundedJsonStatus InventoryByteCounter::count_json_null() { return add(4); }

inline BoundedJsonStatus InventoryByteCounter::start(std::optional<std::uint64_t> length,
                                                     JsonContainerState& state) {
  if (length == std::uint64_t{0}) {
    if (auto s = add(2); !s) return s;
    state = JsonContainerState::Empty;
    return Ok<BoundedJsonFailure>();
  }
  if (auto s = add(1); !s) return s;
  state = JsonContainerState::First;
  return Ok<BoundedJsonFailure>();
}

inline BoundedJsonStatus InventoryByteCounter::end(JsonContainerState state) {
  if (state == JsonContainerState::Empty) return Ok<BoundedJsonFailure>();
  return add(1);
}

inline BoundedJsonStatus InventoryByteCounter::count_json_seq_start(std::optional<std::uint64_t> length,
                                                                    JsonContainerState& state) {
  return start(length, state);
}

inline BoundedJsonStatus InventoryByteCounter::count_json_struct_start(
           std::optional<std::uint64_t> length, JsonContainerState& state) {
  return start(length, state);
}

inline BoundedJsonStatus InventoryByteCounter::count_json_element(JsonContainerState& state) {
  if (state == JsonContainerState::Rest) {
    if (auto s = add(1); !s) return s;
  }
  state = JsonContainerState::Rest;
  return Ok<BoundedJsonFailure>();
}

inline BoundedJsonStatus InventoryByteCounter::count_json_key(std::string_view key,
                                                              JsonContainerState& state) {
  if (auto s = count_json_element(state); !s) return s;
  return count_json_str(key);
}

inline BoundedJsonStatus InventoryByteCounter::count_json_colon() { return add(1); }

inline BoundedJsonStatus InventoryByteCounter::count_json_member(std::string_view key,
                                                                 JsonContainerState& state) {
  if (auto s = count_json_key(key, state); !s) return s;
  return count_json_colon();
}

inline BoundedJsonStatus InventoryByteCounter::count_json_seq_end(JsonContainerState state) {
  return end(state);
}

inline BoundedJsonStatus InventoryByteCounter::count_json_struct_end(JsonContainerState state) {
  return end(state);
}

// What the tests read of a manifest writer: whether it refused a write past
// its limit.
class BoundedManifestWriterTestPeer {
 public:
  static bool exceeded(const BoundedManifestWriter& writer) { return writer.exceeded_; }
};

inline BoundedJsonStatus write_inventory_changes(BoundedManifestWriter& writer, bool first_member,
                                                 const InventoryChanges& changes) {
  if (!first_member) {
    if (auto s = writer.write_manifest_bytes_bounded(","); !s) return s;
  }
  if (auto s = writer.write_manifest_bytes_bounded("\"inventory_changes\":{"); !s) return s;
  if (auto s = write_path_list_field(writer, true, "added", changes.added); !s) return s;
  if (auto s = write_path_list_field(writer, false, "removed", changes.removed); !s) return s;
  if (auto s = write_path_list_field(writer, false, "changed", changes.changed); !s) return s;
  return writer.close_manifest_json_object();
}

}  // namespace bw
