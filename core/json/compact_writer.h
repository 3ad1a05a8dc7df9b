#pragma once
// The one compact JSON writer of the records: members in the order they are
// written, no white space, texts with standard JSON escaping and everything
// else as raw UTF-8 (byte for byte what nlohmann's compact dump writes). It
// writes into wiping storage, so a record that carries credentials leaves no
// unwiped copy behind; records without secrets take the text as a string.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret_bytes.h"

namespace bw {

// A text that is not valid UTF-8, a key where a value belongs or a container
// closed out of turn puts the writer in error; take() then gives nothing.
class CompactWriter {
 public:
  CompactWriter& begin_object();
  CompactWriter& end_object();
  CompactWriter& begin_array();
  CompactWriter& end_array();
  CompactWriter& key(std::string_view name);
  CompactWriter& text(std::string_view value);
  // A text, or null when there is none.
  CompactWriter& optional_text(const std::optional<std::string>& value);
  CompactWriter& u64(std::uint64_t value);
  CompactWriter& boolean(bool value);
  CompactWriter& null();
  // A whole value already written by a compact writer, taken as it stands.
  CompactWriter& raw_value(std::string_view json);
  // Puts the writer in error, for a member its caller could not write.
  CompactWriter& fail();

  bool ok() const { return ok_; }
  std::size_t size() const { return out_.size(); }
  // The written text; nothing when writing failed or a container is open.
  std::optional<SecretText> take();
  // The same as a plain string, for records that hold no secret.
  std::optional<std::string> take_plain();

 private:
  void before_value();
  void close(char bracket);
  void append_text(std::string_view value);
  SecretText out_;
  std::vector<bool> has_element_;  // one entry per open container
  bool after_key_ = false;
  bool ok_ = true;
};

// A text written by the writer above, as a plain string.
std::string to_plain_string(const SecretText& text);

}  // namespace bw
