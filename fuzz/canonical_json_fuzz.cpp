// Canonical encoding. A text the strict reader accepts is encoded, and its
// canonical bytes read back as the same value and are a fixed point. Inputs
// that begin with "depth:" name a count N instead: a tree of N nested arrays
// is built in code (the reader's depth limit keeps such trees out of the text
// road), and each encoder must accept it exactly when the strict reader
// accepts the same tree written as text, never overflowing the stack.
#include <charconv>
#include <string>
#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::string_view kDepthPrefix = "depth:";
constexpr std::size_t kMaxBuiltDepth = 100'000;

void check_depth(std::string_view count_text) {
  std::size_t depth = 0;
  const auto [end, error] =
      std::from_chars(count_text.data(), count_text.data() + count_text.size(), depth);
  if (error != std::errc{} || end != count_text.data() + count_text.size()) return;
  if (depth == 0 || depth > kMaxBuiltDepth) return;

  bw::Json tree = bw::Json::array();
  for (std::size_t i = 1; i < depth; ++i) {
    bw::Json outer = bw::Json::array();
    outer.push_back(std::move(tree));
    tree = std::move(outer);
  }
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  const bool readable = bw::parse_strict_json(text).has_value();

  auto canonical = bw::canonical_json_bytes(tree);
  auto compact = bw::compact_json(tree);
  FUZZ_CHECK(canonical.ok() == readable);
  FUZZ_CHECK(compact.ok() == readable);
  if (readable) FUZZ_CHECK(*canonical == text && *compact == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  if (text.starts_with(kDepthPrefix)) {
    check_depth(text.substr(kDepthPrefix.size()));
    return 0;
  }
  auto value = bw::parse_strict_json(text);
  if (!value) return 0;
  auto canonical = bw::canonical_json_bytes(*value);
  if (!canonical) return 0;
  auto again = bw::parse_strict_json(*canonical);
  FUZZ_CHECK(again && bw::json_equal(*value, *again));
  auto canonical_again = bw::canonical_json_bytes(*again);
  FUZZ_CHECK(canonical_again && *canonical_again == *canonical);
  // The digests are functions of the canonical bytes alone.
  auto digest = bw::json_value_digest(*value);
  auto digest_again = bw::json_value_digest(*again);
  FUZZ_CHECK(digest && digest_again && *digest == *digest_again);
  return 0;
}
