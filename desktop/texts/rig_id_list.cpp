/*
 * Splits typed text into rig IDs and accepts the list as a whole or not at all. pieces_of cuts the
 * text at separators, is_rig_id checks a piece, and collect_rig_id_list sorts the result and drops
 * duplicates. first_policy_rig_id runs the same check but answers from the unsorted pieces.
 */
#include "desktop/texts/rig_id_list.h"

#include <algorithm>

#include "core/util/rig_id_order.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

constexpr std::size_t kMaxRigIds = 1000;

bool is_separator(char32_t c) { return c == U',' || c == U';' || is_unicode_white_space(c); }

// The pieces between separators, as byte ranges of the text.
std::optional<std::vector<std::string_view>> pieces_of(std::string_view text) {
  const auto scalars = decode_utf8(text);
  if (!scalars) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::optional<std::size_t> start;
  for (const Utf8Scalar& s : *scalars) {
    if (is_separator(s.value)) {
      // A run of separators makes no empty pieces: "12,, 7" gives "12" and "7".
      if (start) pieces.push_back(text.substr(*start, s.begin - *start));
      start.reset();
    } else if (!start) {
      start = s.begin;
    }
  }
  if (start) pieces.push_back(text.substr(*start));
  return pieces;
}

bool is_rig_id(std::string_view piece) {
  if (piece.empty() || piece.size() > 20 || piece.front() == '0') return false;
  return std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::vector<std::string>> collect_rig_id_list(std::string_view text) {
  const auto pieces = pieces_of(text);
  // The limit counts pieces before duplicates are dropped.
  if (!pieces || pieces->empty() || pieces->size() > kMaxRigIds) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(pieces->size());
  for (const std::string_view piece : *pieces) {
    if (!is_rig_id(piece)) return std::nullopt;
    ids.emplace_back(piece);
  }
  // std::unique removes equal neighbours alone, so the sort must come first: "10 9 10" gives 9,
  // 10.
  std::sort(ids.begin(), ids.end(), rig_id_less);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::optional<std::string> first_policy_rig_id(std::string_view text) {
  const auto pieces = pieces_of(text);
  if (!pieces || pieces->empty() || !collect_rig_id_list(text)) return std::nullopt;
  return std::string(pieces->front());
}

}  // namespace bw
