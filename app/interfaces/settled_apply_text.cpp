#include "app/interfaces/settled_apply_text.h"

#include "core/listing/price_units.h"

namespace bw {
namespace {

constexpr std::string_view kOpening = "Applied and settled rig ";
constexpr std::string_view kAt = " at ";
constexpr std::string_view kPerDay = "/day";

}  // namespace

std::string settled_apply_sentence(std::string_view rig_id, std::string_view price_text) {
  std::string text(kOpening);
  text += rig_id;
  text += kAt;
  text += price_text;
  text += ".";
  return text;
}

std::optional<SettledApplyPrice> read_settled_apply_sentence(std::string_view text) {
  if (!text.starts_with(kOpening)) return std::nullopt;
  const std::size_t rig_at = kOpening.size();
  const std::size_t at = text.find(kAt, rig_at);
  if (at == std::string_view::npos || at == rig_at) return std::nullopt;
  SettledApplyPrice read;
  read.rig_id = std::string(text.substr(rig_at, at - rig_at));
  if (read.rig_id.find(' ') != std::string::npos) return std::nullopt;
  read.price_at = at + kAt.size();
  // "0.0001 BTC/TH/day" up to the sentence's full stop.
  const std::size_t space = text.find(' ', read.price_at);
  if (space == std::string_view::npos) return std::nullopt;
  const std::size_t per_day = text.find(kPerDay, space);
  if (per_day == std::string_view::npos) return std::nullopt;
  const std::size_t end = per_day + kPerDay.size();
  if (end >= text.size() || text[end] != '.' || (end + 1 < text.size() && text[end + 1] != ' ')) return std::nullopt;
  read.price = std::string(text.substr(read.price_at, space - read.price_at));
  const std::string_view per = text.substr(space + 1, per_day - space - 1);  // "BTC/TH"
  const std::size_t slash = per.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  read.currency = std::string(per.substr(0, slash));
  read.unit = std::string(per.substr(slash + 1));
  if (!shift_decimal_point(read.price, 0) || !hash_unit_index(read.unit)) return std::nullopt;
  read.price_size = end - read.price_at;
  // Only the one shape the worker writes.
  if (price_per_day_text(read.price, read.currency, read.unit) != text.substr(read.price_at, read.price_size)) {
    return std::nullopt;
  }
  return read;
}

}  // namespace bw
