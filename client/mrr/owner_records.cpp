#include "client/mrr/owner_records.h"

#include <algorithm>

#include "client/mrr/member_readers.h"
#include "client/mrr/rental_pages.h"
#include "core/json/json_values.h"
#include "core/util/rig_id_order.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;

bool is_upper_letters(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

MrrResult<bool> read_bool(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return mrr_fail(K::InvalidResponse);
  return value->get<bool>();
}

MrrResult<std::string> required_number_text(const Json* value) {
  BW_MRR_TRY(text, read_number_text_member(value));
  if (!text->has_value()) return mrr_fail(K::InvalidResponse);
  return std::move(**text);
}

// An optional JSON string of min..max bytes: absent or null give none.
MrrResult<std::optional<std::string>> optional_text(const Json* value, std::size_t min,
                                                    std::size_t max) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  BW_MRR_TRY(text, read_text_member(value, min, max));
  return std::optional<std::string>(std::move(*text));
}

MrrStatus read_rig_prices(const Json& rig, const CurrencyFlags& flags, OwnedRig& out) {
  const Json* price = find_member(rig, "price");
  if (price == nullptr) return Ok<MarketplaceError>();
  if (!price->is_object()) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(unit, read_text_member(find_member(*price, "type"), 1, 32));
  // Objects hold their members in byte order of the name.
  for (const auto& [name, entry] : price->get_ref<const Json::object_t&>()) {
    if (name == "type") continue;
    // The same /rig/mine reply that the listing readback reads names its
    // price period; it is read by that reader's rule, not taken for a currency.
    if (name == "period") {
      if (!entry.is_string() || entry.get_ref<const std::string&>() != "day") {
        return mrr_fail(K::InvalidResponse);
      }
      continue;
    }
    if (!is_upper_letters(name)) return mrr_fail(K::Mismatch);
    const auto flag = flags.find(name);
    if (flag == flags.end()) return mrr_fail(K::Mismatch);
    if (!entry.is_object()) return mrr_fail(K::InvalidResponse);
    BW_MRR_TRY(enabled, read_bool(find_member(entry, "enabled")));
    if (!*enabled) continue;
    const Json* currency = find_member(entry, "currency");
    if (currency != nullptr && !currency->is_null()) {
      BW_MRR_TRY(code, read_text_member(currency, 0, 16));
      if (*code != name) return mrr_fail(K::Mismatch);
    }
    BW_MRR_TRY(amount, required_number_text(find_member(entry, "price")));
    out.prices.push_back(OwnedRigPrice{name, std::move(*amount), *unit, flag->second});
  }
  return Ok<MarketplaceError>();
}

}  // namespace

MrrResult<CurrencyFlags> parse_currency_flags(const Json& data) {
  const Json* list = &data;
  if (data.is_object()) list = find_member(data, "currencies");
  if (list == nullptr || !list->is_array()) return mrr_fail(K::InvalidResponse);
  if (list->size() > kMaxCurrencies) return mrr_fail(K::InvalidResponse);
  CurrencyFlags flags;
  for (const Json& element : *list) {
    if (!element.is_object()) return mrr_fail(K::InvalidResponse);
    BW_MRR_TRY(name, read_text_member(find_member(element, "name"), 2, 16));
    if (!is_upper_letters(*name)) return mrr_fail(K::InvalidResponse);
    BW_MRR_TRY(enabled, read_bool(find_member(element, "enabled")));
    if (!flags.emplace(std::move(*name), *enabled).second) return mrr_fail(K::InvalidResponse);
  }
  return flags;
}

MrrResult<std::vector<CurrencyAvailability>> merge_currency_lists(const Json& info_data,
                                                                  const Json& account_data) {
  BW_MRR_TRY(info, parse_currency_flags(info_data));
  BW_MRR_TRY(account, parse_currency_flags(account_data));
  if (info->size() != account->size()) return mrr_fail(K::Mismatch);
  std::vector<CurrencyAvailability> merged;
  for (const auto& [name, enabled] : *info) {
    const auto other = account->find(name);
    if (other == account->end()) return mrr_fail(K::Mismatch);
    merged.push_back(CurrencyAvailability{name, enabled, other->second});
  }
  return merged;
}

MrrResult<RigHashrate> parse_rig_hashrate(const Json& value) {
  if (!value.is_object()) return mrr_fail(K::InvalidResponse);
  RigHashrate rate;
  BW_MRR_TRY(hash, required_number_text(find_member(value, "hash")));
  rate.hash = std::move(*hash);
  rate.zero = std::all_of(rate.hash.begin(), rate.hash.end(),
                          [](char c) { return c == '0' || c == '.'; });
  const Json* type = find_member(value, "type");
  BW_MRR_TRY(unit, read_text_member(type != nullptr ? type : find_member(value, "unit"), 1, 16));
  rate.unit = std::move(*unit);
  BW_MRR_TRY(nice, optional_text(find_member(value, "nice"), 0, 64));
  rate.nice = std::move(*nice);
  return rate;
}

MrrResult<OwnedRig> parse_rig_json(const Json& value, const CurrencyFlags& account_flags,
                                   std::set<std::string, std::less<>>& seen) {
  if (!value.is_object() || value.empty()) return mrr_fail(K::InvalidResponse);
  OwnedRig rig;
  BW_MRR_TRY(id, read_id_text_member(find_member(value, "id")));
  rig.id = std::move(*id);
  BW_MRR_TRY(owner, read_text_member(find_member(value, "owner"), 1, 128));
  rig.owner = std::move(*owner);

  const Json* status = find_member(value, "status");
  if (status == nullptr || !status->is_object()) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(status_text, read_text_member(find_member(*status, "status"), 1, 32));
  rig.status = std::move(*status_text);
  BW_MRR_TRY(rented, read_bool(find_member(*status, "rented")));
  rig.rented = *rented;

  const Json* status_online = find_member(*status, "online");
  const Json* rig_online = find_member(value, "online");
  const bool status_given = status_online != nullptr && status_online->is_boolean();
  const bool rig_given = rig_online != nullptr && rig_online->is_boolean();
  if (status_given && rig_given && status_online->get<bool>() != rig_online->get<bool>()) {
    return mrr_fail(K::Mismatch);
  }
  if (!status_given && !rig_given) return mrr_fail(K::InvalidResponse);
  rig.online = status_given ? status_online->get<bool>() : rig_online->get<bool>();

  BW_MRR_TRY(available_status, optional_text(find_member(value, "available_status"), 0, 32));
  const bool marked_available = available_status->has_value() && **available_status == "available";
  rig.available = marked_available || rig.status == "available";
  rig.enabled = rig.status != "disabled";
  rig.active = rig.enabled || rig.rented || marked_available;

  if (const Json* hashrate = find_member(value, "hashrate")) {
    if (!hashrate->is_object()) return mrr_fail(K::InvalidResponse);
    if (const Json* advertised = find_member(*hashrate, "advertised")) {
      BW_MRR_TRY(rate, parse_rig_hashrate(*advertised));
      rig.advertised = std::move(*rate);
    }
    static constexpr std::pair<std::string_view, std::string_view> kWindows[] = {
        {"last_5min", "5 minute"}, {"last_15min", "15 minute"}, {"last_30min", "30 minute"}};
    for (const auto& [name, window] : kWindows) {
      if (const Json* measured = find_member(*hashrate, name)) {
        BW_MRR_TRY(rate, parse_rig_hashrate(*measured));
        rig.measured = std::move(*rate);
        rig.measured_window = std::string(window);
        break;
      }
    }
  }

  BW_TRY_STATUS(read_rig_prices(value, account_flags, rig));

  BW_MRR_TRY(hours, read_number_text_member(find_member(*status, "hours")));
  BW_MRR_TRY(name, read_text_member(find_member(value, "name"), 1, 512));
  rig.name = std::move(*name);
  BW_MRR_TRY(type, read_text_member(find_member(value, "type"), 1, 64));
  rig.type = std::move(*type);
  BW_MRR_TRY(minhours, read_number_text_member(find_member(value, "minhours")));
  rig.minhours = std::move(*minhours);
  BW_MRR_TRY(maxhours, read_number_text_member(find_member(value, "maxhours")));
  rig.maxhours = std::move(*maxhours);
  if (const Json* extensions = find_member(value, "extensions")) {
    if (!extensions->is_boolean()) return mrr_fail(K::InvalidResponse);
    rig.extensions = extensions->get<bool>();
  }
  if (!seen.insert(rig.id).second) return mrr_fail(K::Mismatch);
  return rig;
}

MrrResult<std::vector<OwnedRig>> parse_owned_rigs(const Json& data,
                                                  const CurrencyFlags& account_flags) {
  std::set<std::string, std::less<>> seen;
  std::vector<OwnedRig> rigs;
  if (data.is_object()) {
    BW_MRR_TRY(rig, parse_rig_json(data, account_flags, seen));
    rigs.push_back(std::move(*rig));
    return rigs;
  }
  if (!data.is_array()) return mrr_fail(K::InvalidResponse);
  if (data.size() > kMaxOwnedRigs) return mrr_fail(K::Refused);
  rigs.reserve(data.size());
  for (const Json& element : data) {
    BW_MRR_TRY(rig, parse_rig_json(element, account_flags, seen));
    rigs.push_back(std::move(*rig));
  }
  return rigs;
}

MrrResult<std::vector<OwnerRental>> parse_owner_rentals(const Json& data,
                                                        const std::vector<std::string>& rig_ids,
                                                        const std::optional<std::string>& owner) {
  BW_MRR_TRY(frame, read_rental_page_frame(data));
  const Json* rentals = frame->rentals;
  if (frame->total > kMaxOwnerRentals) return mrr_fail(K::Refused);
  if (frame->start != 0 || frame->returned != frame->total || rentals->size() != frame->total) {
    return mrr_fail(K::InvalidResponse);
  }
  std::set<std::string, std::less<>> rented;
  std::vector<OwnerRental> out;
  out.reserve(rentals->size());
  for (const Json& element : *rentals) {
    if (!element.is_object()) return mrr_fail(K::InvalidResponse);
    const Json* ended = find_member(element, "ended");
    if (ended != nullptr && ended->is_boolean() && ended->get<bool>()) return mrr_fail(K::Mismatch);
    if (owner) {
      const Json* rental_owner = find_member(element, "owner");
      if (rental_owner == nullptr || !rental_owner->is_string() ||
          rental_owner->get_ref<const std::string&>() != *owner) {
        return mrr_fail(K::Mismatch);
      }
    }
    const Json* rig = find_member(element, "rig");
    if (rig == nullptr || !rig->is_object()) return mrr_fail(K::InvalidResponse);
    OwnerRental rental;
    BW_MRR_TRY(rig_id, read_id_text_member(find_member(*rig, "id")));
    if (!std::binary_search(rig_ids.begin(), rig_ids.end(), *rig_id,
                            [](const std::string& a, const std::string& b) {
                              return rig_id_less(a, b);
                            }) ||
        !rented.insert(*rig_id).second) {
      return mrr_fail(K::Mismatch);
    }
    rental.rig_id = std::move(*rig_id);
    if (const Json* status = find_member(*rig, "status"); status != nullptr && status->is_object()) {
      BW_MRR_TRY(hours, read_number_text_member(find_member(*status, "hours")));
      rental.hours = std::move(*hours);
    }
    BW_MRR_TRY(id, read_id_text_member(find_member(element, "id")));
    rental.id = std::move(*id);
    BW_MRR_TRY(start_text, read_text_member(find_member(element, "start"), 1, 64));
    rental.start = std::move(*start_text);
    BW_MRR_TRY(end_text, read_text_member(find_member(element, "end"), 1, 64));
    rental.end = std::move(*end_text);
    // The read-back's rule for the same members: an unsigned decimal amount,
    // never an exponent, sign or leading zero.
    BW_MRR_TRY(length, read_decimal_amount_member(find_member(element, "length")));
    rental.length = std::move(*length);
    BW_MRR_TRY(extended, read_decimal_amount_member(find_member(element, "extended")));
    rental.extended = std::move(*extended);
    out.push_back(std::move(rental));
  }
  return out;
}

}  // namespace bw
