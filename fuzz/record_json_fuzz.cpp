// The JSON kit's record reader and compact writer on outside text: the text
// is read strictly, then as a record of three members; every string met is
// written back by the compact writer, which must give the library's own
// compact text and read back to the same string.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/canonical_json.h"
#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"

namespace {

constexpr bw::MemberRule kRules[] = {{"a"}, {"b", true}, {"c", true, true}};

void check_text(const std::string& text) {
  bw::CompactWriter w;
  w.text(text);
  auto written = w.take_plain();
  if (!written) std::abort();  // the strict reader only gives valid UTF-8
  if (*written != bw::Json(text).dump()) std::abort();
  auto back = bw::parse_strict_json(*written);
  if (!back || !back->is_string() || back->get_ref<const std::string&>() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto tree = bw::parse_strict_json(bytes);
  if (!tree) return 0;
  if (!bw::canonical_json_bytes(*tree).ok()) std::abort();  // every accepted tree encodes
  auto members = bw::read_record_members(*tree, kRules, 2);
  if (members) {
    if ((*members)[0] == nullptr) std::abort();  // `a` is required
    for (const bw::Json* member : *members) {
      if (member != nullptr && member->is_string()) {
        check_text(member->get_ref<const std::string&>());
      }
    }
  }
  if (tree->is_string()) check_text(tree->get_ref<const std::string&>());
  return 0;
}
