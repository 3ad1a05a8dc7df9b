/*
 * Finds the one rental of a rig that covers a given moment in a context reply and condenses it,
 * with the rig's scope entry and the reply's identity, into a single binding. The binding can be
 * turned into JSON and read back, and is judged by its own rules and by its age. The search
 * verifies no signature, so the reply must have passed its check first. Reading from JSON applies
 * no rules either, so a binding read back needs the validity or freshness test before use.
 */
#include "core/context/rental_binding.h"

#include "core/context/context_failure.h"
#include "core/json/compact_writer.h"
#include "core/json/record_reader.h"
#include "core/util/ascii.h"
#include "core/util/saturating.h"
#include "core/util/hex.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

__extension__ typedef unsigned __int128 Wide;
constexpr Wide kWideMax = ~Wide{0};

// Digits, optionally after one '+', within 128 bits. An empty part is zero.
std::optional<Wide> read_wide(std::string_view part) {
  if (!part.empty() && part[0] == '+') {
    part.remove_prefix(1);
    // A lone '+' is refused, while a part that was empty from the start is zero, which is what
    // lets "3." read as 3.
    if (part.empty()) return std::nullopt;
  }
  if (part.empty()) return Wide{0};
  return ascii_digits_as<Wide>(part);
}

bool mul_fits(Wide a, Wide b, Wide& out) {
  // Dividing the limit finds an overflow before it happens; the zero test comes first to avoid
  // dividing by zero.
  if (a != 0 && b > kWideMax / a) return false;
  out = a * b;
  return true;
}

}  // namespace

bool active_rental_bindings_equal(const ActiveRentalBinding& a, const ActiveRentalBinding& b) {
  return a == b;
}

Json active_rental_binding_to_value(const ActiveRentalBinding& b) {
  Json v = Json::object();
  v["provider"] = b.provider;
  v["account_id"] = b.account_id;
  v["grant_id"] = b.grant_id;
  v["provider_userid"] = b.provider_userid;
  v["rig_id"] = b.rig_id;
  v["controller_generation"] = b.controller_generation;
  v["controller_proof_id"] = b.controller_proof_id;
  v["active_rental_id"] = b.active_rental_id;
  v["observed_at"] = b.observed_at;
  v["starts_at"] = b.starts_at;
  v["ends_at"] = b.ends_at;
  v["length_minutes"] = b.length_minutes;
  v["extended_minutes"] = b.extended_minutes;
  v["context_digest"] = b.context_digest;
  return v;
}

bool write_active_rental_binding(std::string& out, const ActiveRentalBinding& b) {
  CompactWriter w;
  w.begin_object();
  w.key("provider").text(b.provider);
  w.key("account_id").text(b.account_id);
  w.key("grant_id").text(b.grant_id);
  w.key("provider_userid").text(b.provider_userid);
  w.key("rig_id").text(b.rig_id);
  w.key("controller_generation").u64(b.controller_generation);
  w.key("controller_proof_id").text(b.controller_proof_id);
  w.key("active_rental_id").text(b.active_rental_id);
  w.key("observed_at").u64(b.observed_at);
  w.key("starts_at").u64(b.starts_at);
  w.key("ends_at").u64(b.ends_at);
  w.key("length_minutes").u64(b.length_minutes);
  w.key("extended_minutes").u64(b.extended_minutes);
  w.key("context_digest").text(b.context_digest);
  w.end_object();
  // The text is built apart and appended only when complete, so `out` is unchanged on failure.
  auto text = w.take_plain();
  if (!text) return false;
  out += *text;
  return true;
}

std::optional<ActiveRentalBinding> active_rental_binding_from_value(const Json& value) {
  // This order is both the array layout and the source of the indexes below, so a new or moved
  // member must be changed in both places and in the two writers above.
  auto m = read_record_members(value, {"provider", "account_id", "grant_id", "provider_userid",
                                  "rig_id", "controller_generation", "controller_proof_id",
                                  "active_rental_id", "observed_at", "starts_at", "ends_at",
                                  "length_minutes", "extended_minutes", "context_digest"});
  if (!m) return std::nullopt;
  RecordReader in(*m);
  ActiveRentalBinding b;
  in.text(0, b.provider);
  in.text(1, b.account_id);
  in.text(2, b.grant_id);
  in.text(3, b.provider_userid);
  in.text(4, b.rig_id);
  b.controller_generation = in.number(5, UINT64_MAX);
  in.text(6, b.controller_proof_id);
  in.text(7, b.active_rental_id);
  b.observed_at = in.number(8, UINT64_MAX);
  b.starts_at = in.number(9, UINT64_MAX);
  b.ends_at = in.number(10, UINT64_MAX);
  // The reader is given the 32-bit limit, so the cast cannot cut off a larger value.
  b.length_minutes = static_cast<std::uint32_t>(in.number(11, UINT32_MAX));
  b.extended_minutes = static_cast<std::uint32_t>(in.number(12, UINT32_MAX));
  in.text(13, b.context_digest);
  if (!in.ok()) return std::nullopt;
  return b;
}

std::optional<std::uint32_t> hours_text_to_minutes(std::string_view text) {
  const auto point = text.find('.');
  const std::string_view hours_part = text.substr(0, point);
  const std::string_view fraction_part =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (hours_part.empty()) return std::nullopt;
  const auto hours = read_wide(hours_part);
  const auto fraction = read_wide(fraction_part);
  if (!hours || !fraction) return std::nullopt;
  // The scale counts every character of the fraction, a '+' included.
  const std::size_t k = fraction_part.size();
  // 10^38 is the largest power of ten that fits in 128 bits, so the scale below cannot overflow.
  if (k > 38) return std::nullopt;
  Wide scale = 1;
  for (std::size_t i = 0; i < k; ++i) scale *= 10;
  Wide fraction_minutes = 0;
  // Integer arithmetic keeps the result exact. For "1.5" the fraction gives 5 * 60 = 300 with
  // scale 10, so 30 extra minutes and 90 in all. For "1.33" it gives 1980 with scale 100, which
  // leaves a remainder, so the text is refused and not rounded.
  if (!mul_fits(*fraction, 60, fraction_minutes) || fraction_minutes % scale != 0) {
    return std::nullopt;
  }
  Wide minutes = 0;
  if (!mul_fits(*hours, 60, minutes)) return std::nullopt;
  const Wide extra = fraction_minutes / scale;
  if (minutes > kWideMax - extra) return std::nullopt;
  minutes += extra;
  // "71582788.25" gives 4294967295 minutes, the largest accepted; "71582789" is past the limit.
  if (minutes > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(minutes);
}

bool is_valid_active_rental_binding(const ActiveRentalBinding& b) {
  // The observation must fall inside the rental, with the start included and the end excluded. The
  // extended minutes are held to be part of the length, so they may equal it but not exceed it.
  return b.provider == kContextProvider && is_wire_identifier(b.account_id) &&
         is_wire_identifier(b.grant_id) && is_decimal_id(b.provider_userid) &&
         is_decimal_id(b.rig_id) && b.controller_generation != 0 &&
         is_wire_identifier(b.controller_proof_id) && is_decimal_id(b.active_rental_id) &&
         b.starts_at != 0 && b.starts_at <= b.observed_at && b.observed_at < b.ends_at &&
         b.ends_at <= kMaxProtocolTime && b.length_minutes != 0 &&
         b.extended_minutes <= b.length_minutes && is_lower_hex(b.context_digest, 64);
}

bool is_active_rental_binding_fresh(const ActiveRentalBinding& b, std::uint64_t now) {
  // observed_at is compared with `now` before the subtraction, which would otherwise wrap for an
  // observation in the future. With observed_at 1000 and a later end, `now` may be at most 1120.
  return is_valid_active_rental_binding(b) && b.observed_at <= now &&
         now - b.observed_at <= kRentalBindingFreshness && now < b.ends_at;
}

std::optional<ActiveRentalBinding> find_active_rental_binding(const ObservationReply& reply,
                                                              std::string_view rig_id,
                                                              std::uint64_t at) {
  // The clock allowance applies only to the issue time; expiry is strict, so `at` equal to
  // expires_at finds nothing.
  if (reply.issued_at > saturating_add(at, kClockAllowance) || at >= reply.expires_at) {
    return std::nullopt;
  }
  // The scope entry is needed for more than membership: it supplies the controller generation and
  // proof id of the binding.
  const RigScope* scope = nullptr;
  for (const RigScope& s : reply.scope) {
    if (s.rig_id == rig_id) {
      scope = &s;
      break;
    }
  }
  if (scope == nullptr) return std::nullopt;

  const Contract* contract = nullptr;
  for (const Contract& c : reply.context.contracts) {
    // The end is exclusive, so when one rental ends at 2000 and the next starts at 2000, only the
    // second covers 2000 and the two are not ambiguous.
    if (c.rig_id != rig_id || at < c.starts_at || at >= c.ends_at) continue;
    // Two covering rentals of one rig are ambiguous; no choice is made.
    if (contract != nullptr) return std::nullopt;
    contract = &c;
  }
  if (contract == nullptr) return std::nullopt;

  const auto length = hours_text_to_minutes(contract->length_hours);
  const auto extended = hours_text_to_minutes(contract->extended_hours);
  if (!length || !extended) return std::nullopt;

  ActiveRentalBinding b;
  b.provider = reply.provider;
  b.account_id = reply.account_id;
  b.grant_id = reply.grant_id;
  b.provider_userid = reply.provider_userid;
  b.rig_id = std::string(rig_id);
  b.controller_generation = scope->generation;
  b.controller_proof_id = scope->proof_id;
  b.active_rental_id = contract->rental_id;
  // The observation is dated to the end of the collection, not to the reply's issue or to `at`, so
  // freshness is counted from when the data was gathered.
  b.observed_at = reply.context.finished_at;
  b.starts_at = contract->starts_at;
  b.ends_at = contract->ends_at;
  b.length_minutes = *length;
  b.extended_minutes = *extended;
  b.context_digest = reply.context_digest;
  // Covering `at` is not enough: with finished_at 1000, a rental that starts at 1010 covers an
  // `at` of 1020 but began after the observation, so it is refused here.
  if (!is_valid_active_rental_binding(b)) return std::nullopt;
  return b;
}

}  // namespace bw
