#pragma once
// A document member's writer run inside an object of its own, for the
// targets that read one member of the profile document and write it back.

#include <string>

#include "core/json/compact_writer.h"
#include "fuzz/fuzz_check.h"

namespace bw::fuzz {

template <typename Value, typename WriteMember>
std::string member_text(WriteMember write_member, const Value& value) {
  CompactWriter out;
  out.begin_object();
  write_member(out, value);
  out.end_object();
  auto text = out.take_plain();
  FUZZ_CHECK(text.has_value());
  return *text;
}

}  // namespace bw::fuzz
