#pragma once
// The small JSON kit of the controller records: the strict record reader
// (object or positional array form), typed member reads, a compact
// declaration-order writer into wiping storage, saturating time arithmetic
// and the identifier rules the records share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/saturating.h"
#include "core/controller/controller_failure.h"
#include "core/json/json.h"
#include "core/util/random.h"
#include "core/util/secret_bytes.h"

namespace bw {

struct MemberRule {
  std::string_view name;
  bool optional = false;  // may be missing or null, which both mean absent
};

// The eight members of a signed request envelope, in written order.
inline constexpr std::array<MemberRule, 8> kRequestEnvelopeRules{{
    {"schema_version"},
    {"session_id"},
    {"activation_epoch"},
    {"operation"},
    {"request_id"},
    {"issued_at"},
    {"payload"},
    {"signature"},
}};

// The members of one record, in the order of `rules`. The value is either an
// object with only the named members (each required one present), or an
// array of at least `min_array_length` and at most rules.size() elements in
// rule order. An absent optional member is nullptr; a required member given
// as null is kept, for the typed reads to refuse. Nothing for any other shape.
std::optional<std::vector<const Json*>> read_record_members(const Json& value,
                                                            std::span<const MemberRule> rules,
                                                            std::size_t min_array_length);

// Typed reads of one member value; nothing for another kind, a null, a
// negative number or one out of range.
std::optional<std::string> read_text(const Json* value);
std::optional<std::uint64_t> read_u64(const Json* value);
std::optional<std::uint32_t> read_u32(const Json* value);
std::optional<bool> read_bool(const Json* value);

// The same, moved into an existing member; false when refused.
bool take_text(const Json* value, std::string& out);
bool take_u64(const Json* value, std::uint64_t& out);

// The text of an enumerated member: the JSON string itself, or the name of a
// one-member object whose value is null.
std::optional<std::string> read_enum_text(const Json& value);

// Compact JSON in the order the members are written: no white space, texts
// with standard JSON escaping and everything else as raw UTF-8. A text that
// is not valid UTF-8 puts the writer in error.
class CompactWriter {
 public:
  CompactWriter& begin_object();
  CompactWriter& end_object();
  CompactWriter& begin_array();
  CompactWriter& end_array();
  CompactWriter& key(std::string_view name);
  CompactWriter& text(std::string_view value);
  CompactWriter& u64(std::uint64_t value);
  CompactWriter& boolean(bool value);
  CompactWriter& null();

  bool ok() const { return ok_; }
  std::size_t size() const { return out_.size(); }
  // The written text; nothing when writing failed or a container is open.
  std::optional<SecretText> take();

 private:
  void before_value();
  void append_text(std::string_view value);
  SecretText out_;
  std::vector<bool> has_element_;  // one entry per open container
  bool after_key_ = false;
  bool ok_ = true;
};

// Texts of compact JSON made by the writer above, as plain strings.
std::string to_plain_string(const SecretText& text);

// True when `bytes` are valid UTF-8.
bool is_valid_utf8_text(std::string_view bytes);


inline constexpr std::uint64_t kMaxSignedU64 = 9'223'372'036'854'775'807ULL;  // 2^63 - 1
inline constexpr std::uint64_t kMaxExpectedGeneration = kMaxSignedU64 - 1;     // 2^63 - 2


// The 32 base64url characters of 24 fresh random bytes, or NoEntropy.
ControllerResult<std::string> draw_controller_request_id(RandomSource& random);

// A stand-in of the drawn request id's length, used to size a body before
// anything is drawn.
inline constexpr std::size_t kControllerRequestIdLength = 32;
inline constexpr std::size_t kSignatureTextLength = 86;

}  // namespace bw
