#pragma once
// Small pieces shared by the context records: the object-or-array record
// form, typed member reads and the compact declaration-order writer.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/saturating.h"
#include "core/json/json.h"

namespace bw {

// The members of a record in declaration order: from an object holding exactly
// `names` (any order), or from an array of exactly that many elements.
// Nothing for any other value.
std::optional<std::vector<const Json*>> record_members(
    const Json& value, std::initializer_list<std::string_view> names);

// A JSON string, nothing for any other kind (null included).
std::optional<std::string> read_text(const Json& value);
// A JSON integer within [0, max].
std::optional<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max);

// Appends a JSON string with standard escapes, characters from U+007F up as
// raw UTF-8; false (and `out` unspecified) on invalid UTF-8.
bool append_json_text(std::string& out, std::string_view text);
void append_json_u64(std::string& out, std::uint64_t value);
// Appends `"name":`.
void append_json_name(std::string& out, std::string_view name);

// Typed reads of a record's members by position. A refused read marks the
// whole record refused; the later reads still run, so the caller checks ok()
// once at the end.
class RecordReader {
 public:
  explicit RecordReader(std::span<const Json* const> members) : members_(members) {}
  void text(std::size_t i, std::string& out);
  std::uint64_t number(std::size_t i, std::uint64_t max);  // 0 when refused
  const Json& at(std::size_t i) const { return *members_[i]; }
  void refuse() { ok_ = false; }
  bool ok() const { return ok_; }

 private:
  std::span<const Json* const> members_;
  bool ok_ = true;
};

// The compact declaration-order writer of one record object: each member
// appended after its name, `{` before the first and `}` by finish(), which
// is false when some text was not valid UTF-8.
class RecordWriter {
 public:
  explicit RecordWriter(std::string& out) : out_(out) {}
  void name(std::string_view n);
  void text(std::string_view n, const std::string& t);
  void number(std::string_view n, std::uint64_t x);
  // Keeps the result of a member written by its own writer after name().
  void keep(bool written) { ok_ = written && ok_; }
  std::string& out() { return out_; }
  bool finish();

 private:
  std::string& out_;
  bool first_ = true;
  bool ok_ = true;
};


}  // namespace bw
