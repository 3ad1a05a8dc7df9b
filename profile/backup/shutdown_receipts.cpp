/*
 * Recognizes a shutdown receipt by two independent tests, one on its relative path and one on its
 * bytes. Neither calls the other or touches the disk, so a caller that needs both facts must ask
 * both. Each refuses at the first mismatch and answers only yes or no, without a reason.
 */
#include "profile/backup/shutdown_receipts.h"

#include <cstdint>
#include <limits>
#include <string>

#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

constexpr std::string_view kSuffix = "-complete.json";

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool is_shutdown_receipt_path(std::string_view relative) {
  const auto slash = relative.find('/');
  // Only the first slash may separate folder from name; a second one, found below, would mean a
  // nested path and is refused.
  if (slash == std::string_view::npos || relative.substr(0, slash) != kShutdownReceiptFolder) return false;
  const std::string_view name = relative.substr(slash + 1);
  if (name.find('/') != std::string_view::npos || !is_valid_utf8(name)) return false;
  if (name.size() < kSuffix.size() || !name.ends_with(kSuffix)) return false;
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  // Split at the first hyphen: "12-34-complete.json" leaves the stem "12-34", so 12 and 34. A stem
  // "1-2-3" fails, since its second part "2-3" is not all digits.
  const auto hyphen = stem.find('-');
  if (hyphen == std::string_view::npos) return false;
  const std::string_view first = stem.substr(0, hyphen);
  const std::string_view second = stem.substr(hyphen + 1);
  return !first.empty() && first.size() <= 20 && all_digits(first) && second.size() <= 10 && all_digits(second);
}

bool is_completed_shutdown_receipt(std::span<const unsigned char> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (has_bom_or_nul(text)) return false;
  const auto json = parse_strict_json(text);
  if (!json) return false;
  // The indexes into `m` below follow the order of this list, so a name added or moved here shifts
  // them.
  const auto members =
      read_record_members(*json, {"schema_version", "phase", "paused", "drained", "at", "provider_retry"});
  if (!members) return false;
  const auto& m = *members;
  const auto schema = read_u32(m[0]);
  if (!schema || *schema != 1) return false;
  const auto phase = read_text(m[1]);
  if (!phase || *phase != "complete") return false;
  const auto paused = read_bool(m[2]);
  if (!paused || !*paused) return false;
  const auto drained = read_bool(m[3]);
  if (!drained || !*drained) return false;
  // The null test must come first, as the member is dereferenced right after it.
  if (m[4] == nullptr || !m[4]->is_number_integer()) return false;
  // A signed 64-bit value; only a positive one counts.
  const auto at = read_unsigned(m[4], static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!at || *at == 0) return false;
  const auto retry = read_bool(m[5]);
  // The flag must be readable as a boolean and false; an unreadable one refuses the receipt too.
  return retry && !*retry;
}

}  // namespace bw
