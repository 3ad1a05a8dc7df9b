/*
 * Turns marketplace replies about a rig and its rentals into checked records, and refuses a reply
 * at the first thing that does not fit. parse_owner_rigs and parse_listing_rig work on raw text
 * slices; the other parsers take a Json tree. The tree parsers build on one another:
 * parse_rig_detail compares the rig with the prepared authority, find_current_rental looks for
 * that rig's rental in the list, and parse_rental_detail compares the rental's own record with
 * both before it makes the fingerprint. Mismatch reports well-formed values that disagree with
 * what was expected; InvalidResponse covers wrong form and also a price entry that is absent or
 * disabled.
 */
#include "client/mrr/readback_records.h"

#include <algorithm>
#include <set>

#include "client/mrr/member_readers.h"
#include "client/mrr/rental_pages.h"
#include "client/mrr/mrr_call.h"
#include "client/mrr/raw_json.h"
#include "client/mrr/reply_json.h"
#include "core/protocol/value_formats.h"
#include "core/json/json_values.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;

MrrResult<std::string> raw_text(std::string_view raw, std::size_t min, std::size_t max) {
  const std::optional<std::string> text = decode_json_text(raw);
  if (!text) return mrr_fail(K::InvalidResponse);
  return check_printable_text(*text, min, max);
}

MrrResult<bool> raw_bool(std::string_view raw) {
  const std::optional<bool> value = read_raw_bool(raw);
  if (!value) return mrr_fail(K::InvalidResponse);
  return *value;
}

// parse_hash_unit serves as a test here. The text itself is returned, so units are later compared
// by their spelling.
MrrResult<std::string> raw_hash_unit(std::string_view raw) {
  const std::optional<std::string> text = decode_json_text(raw);
  if (!text || !parse_hash_unit(*text).ok()) return mrr_fail(K::InvalidResponse);
  return *text;
}

MrrResult<std::vector<std::string_view>> raw_record(std::string_view text,
                                                    std::initializer_list<std::string_view> names) {
  std::optional<std::vector<std::string_view>> values = read_raw_record(text, names);
  if (!values) return mrr_fail(K::InvalidResponse);
  return std::move(*values);
}

// The envelope of a whole body: success and the raw data.
MrrResult<std::vector<std::string_view>> raw_envelope(std::string_view body) {
  // The whole body is checked for form first, so a defect anywhere refuses it before `success` is
  // looked at. In the result, index 0 is success and index 1 is the raw data.
  if (!is_one_raw_value(body)) return mrr_fail(K::InvalidResponse);
  return raw_record(body, {"success", "data"});
}

// ASCII capitals only and at least one of them, so a price member such as "btc" is refused before
// parse_currency sees it.
bool upper_letters(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The price entry of the expected rig in the expected currency, held until the rest of that rig
// has been read.
struct SelectedEntry {
  std::string currency;
  std::string price;
  bool enabled = false;
  bool autoprice = false;
};

MrrResult<bool> json_bool(const Json* value) {
  // A null pointer stands for a missing member. Numbers and strings such as 1 or "true" are
  // refused too.
  if (value == nullptr || !value->is_boolean()) return mrr_fail(K::InvalidResponse);
  return value->get<bool>();
}

// The one rig object of a `data` that is the object or an array of one.
MrrResult<const Json*> single_rig(const Json& data) {
  if (data.is_array()) {
    // An empty array and one with several rigs both count as a mismatch, since neither names one
    // rig. The pointer returned leads into `data`, which must outlive it.
    if (data.size() != 1) return mrr_fail(K::Mismatch);
    if (!data[0].is_object()) return mrr_fail(K::InvalidResponse);
    return &data[0];
  }
  if (data.is_object()) return &data;
  return mrr_fail(K::InvalidResponse);
}

// hashrate.advertised.hash, or null when any level is missing.
const Json* advertised_hash_member(const Json& rig) {
  const Json* hashrate = find_member(rig, "hashrate");
  if (hashrate == nullptr || !hashrate->is_object()) return nullptr;
  const Json* advertised = find_member(*hashrate, "advertised");
  if (advertised == nullptr || !advertised->is_object()) return nullptr;
  return find_member(*advertised, "hash");
}

struct AdvertisedRate {
  std::string hash;
  std::string unit;
};
// Both values are kept as texts, because the callers compare them for equality with the texts of
// other replies.
MrrResult<AdvertisedRate> advertised_rate(const Json& rig) {
  const Json* hashrate = find_member(rig, "hashrate");
  if (hashrate == nullptr || !hashrate->is_object()) return mrr_fail(K::InvalidResponse);
  const Json* advertised = find_member(*hashrate, "advertised");
  if (advertised == nullptr || !advertised->is_object()) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(hash, read_decimal_amount_member(find_member(*advertised, "hash")));
  BW_MRR_TRY(unit, read_hash_unit_member(find_member(*advertised, "type")));
  return AdvertisedRate{std::move(*hash), std::move(*unit)};
}

// The rental list frame shared by the readback: total, returned, start (the
// pages already joined into one, so it always starts at 0 and holds all).
MrrResult<const Json*> rental_list(const Json& data) {
  BW_MRR_TRY(frame, read_rental_page_frame(data));
  // The counts must agree with each other and with the array: total 3 and returned 3 with two
  // elements is refused. A partial list could hide the rental that is looked for.
  if (frame->start != 0 || frame->returned > kMaxReadbackRigs || frame->returned != frame->total ||
      frame->rentals->size() != frame->returned) {
    return mrr_fail(K::InvalidResponse);
  }
  return frame->rentals;
}

// `ended` and the refund flag of a rental: present booleans, never true.
MrrStatus not_ended_nor_refunded(const Json& rental, bool required) {
  for (const Json* flag : {find_member(rental, "ended"), get_refunded_member(rental)}) {
    if (flag == nullptr) {
      if (required) return mrr_fail(K::InvalidResponse);
      continue;
    }
    if (!flag->is_boolean()) return mrr_fail(K::InvalidResponse);
    if (flag->get<bool>()) return mrr_fail(K::Mismatch);
  }
  return Ok<MarketplaceError>();
}

}  // namespace

// The values a later readback must show. Autoprice may stay on only when the operation is
// ListingSettings and it was on before; for the other kinds the expected value is false.
// parse_rig_detail applies the same rule in its own code, so the two must change together.
ListingExpectation listing_expectation(const PreparedListingAuthorityV2& authority) {
  const ListingSnapshot& before = authority.before_snapshot;
  return ListingExpectation{
      before.rig_id, before.currency, before.price_unit,
      authority.operation.kind == ListingOperationKind::ListingSettings && before.autoprice};
}

MrrResult<ListingReadback> parse_owner_rigs(std::string_view body,
                                            const PreparedListingAuthorityV2& authority) {
  const ListingExpectation expected = listing_expectation(authority);
  BW_MRR_TRY(envelope, raw_envelope(body));
  BW_MRR_TRY(success, raw_bool((*envelope)[0]));
  if (!*success) {
    // The data of a refused call is converted only to pick the error. If it does not parse, a null
    // pointer is passed and the refusal is still reported.
    std::optional<Json> data = parse_mrr_reply_json((*envelope)[1]);
    return Err{envelope_refusal_error(EnvelopeRefusal::Call, data ? &*data : nullptr)};
  }
  const std::optional<std::vector<std::string_view>> rigs = split_raw_array((*envelope)[1]);
  if (!rigs || rigs->size() > kMaxReadbackRigs) return mrr_fail(K::InvalidResponse);

  std::set<std::uint64_t> seen;
  std::optional<std::string> first_owner;
  std::optional<ListingReadback> found;
  for (std::string_view element : *rigs) {
    // The indexes into `r` below follow this order of names, from 0 for id to 8 for status. A name
    // put in the middle shifts the ones after it.
    BW_MRR_TRY(r, raw_record(element, {"id", "owner", "type", "hashrate", "price", "minhours",
                                       "maxhours", "extensions", "status"}));
    BW_MRR_TRY(id, read_raw_rig_id((*r)[0]));
    // An id that appears twice refuses the whole list, even when it is not the rig being looked
    // for.
    if (!seen.insert(*id).second) return mrr_fail(K::Mismatch);
    BW_MRR_TRY(owner, raw_text((*r)[1], 1, 128));
    // Copied, not moved: the loop compares later owners with it, while `owner` itself may be moved
    // into the result below.
    if (!first_owner) first_owner = *owner;
    if (*first_owner != *owner) return mrr_fail(K::Mismatch);
    BW_MRR_TRY(algorithm, raw_text((*r)[2], 1, 64));
    BW_MRR_TRY(hashrate, raw_record((*r)[3], {"advertised"}));
    BW_MRR_TRY(advertised, raw_record((*hashrate)[0], {"hash", "type"}));
    BW_MRR_TRY(capacity, read_raw_decimal((*advertised)[0]));
    BW_MRR_TRY(capacity_unit, raw_hash_unit((*advertised)[1]));

    // Read as an open object, not as a record, because its member names are currencies that are
    // not known beforehand.
    const auto price = read_raw_object((*r)[4]);
    if (!price) return mrr_fail(K::InvalidResponse);
    const auto type = price->find("type");
    // The unit is required and is read ahead of the loop, which then skips this member. The period
    // may be absent, but if given it must be "day".
    if (type == price->end()) return mrr_fail(K::InvalidResponse);
    BW_MRR_TRY(price_unit, raw_hash_unit(type->second));
    const bool is_expected_rig = *id == expected.rig_id;
    std::optional<SelectedEntry> selected;
    for (const auto& [name, raw] : *price) {
      if (name == "type") continue;
      if (name == "period") {
        const std::optional<std::string> period = decode_json_text(raw);
        if (!period || *period != "day") return mrr_fail(K::InvalidResponse);
        continue;
      }
      if (!upper_letters(name) || !parse_currency(name).ok()) return mrr_fail(K::InvalidResponse);
      BW_MRR_TRY(entry, raw_record(raw, {"currency", "price", "enabled", "autoprice"}));
      // Length 0 is allowed because a disabled entry may leave its currency empty; an enabled one
      // must repeat its member name. So "LTC" with currency "" passes only while enabled is false.
      BW_MRR_TRY(currency, raw_text((*entry)[0], 0, 16));
      BW_MRR_TRY(amount, read_raw_decimal((*entry)[1]));
      BW_MRR_TRY(enabled, raw_bool((*entry)[2]));
      BW_MRR_TRY(autoprice, raw_bool((*entry)[3]));
      if (*enabled && *currency != name) return mrr_fail(K::Mismatch);
      // Entries in other currencies, and those of other rigs, have been checked in full by now but
      // are not kept.
      if (is_expected_rig && name == expected.currency) {
        selected = SelectedEntry{std::move(*currency), std::move(*amount), *enabled, *autoprice};
      }
    }
    BW_MRR_TRY(extensions, raw_bool((*r)[7]));
    BW_MRR_TRY(status, raw_record((*r)[8], {"rented"}));
    BW_MRR_TRY(rented, raw_bool((*status)[0]));
    // MRR documents the hours as decimals; only the rig being written needs
    // them whole (its snapshot holds whole hours), so another rig's 1.5 is
    // checked for form only and never read.
    if (!is_expected_rig) continue;
    BW_MRR_TRY(min_hours, read_raw_u32((*r)[5]));
    BW_MRR_TRY(max_hours, read_raw_u32((*r)[6]));
    // The expected currency must be present and switched on. This comes before the comparison,
    // which reads through `selected`.
    if (!selected || !selected->enabled) return mrr_fail(K::InvalidResponse);
    if (selected->currency != expected.currency || selected->autoprice != expected.autoprice ||
        *price_unit != expected.price_unit) {
      return mrr_fail(K::Mismatch);
    }
    // The loop goes on after this, so a defect in a later rig still refuses the reply. Ids are
    // unique by now, so `found` is set at most once.
    found = ListingReadback{std::move(*owner),    std::move(*algorithm), std::move(*capacity),
                            std::move(*capacity_unit), expected.currency, std::move(selected->price),
                            std::move(*price_unit), *id,                *min_hours,
                            *max_hours,           selected->autoprice,  *extensions,
                            *rented};
  }
  // A well-formed list without the expected rig is a mismatch, and so is an empty list.
  if (!found) return mrr_fail(K::Mismatch);
  return std::move(*found);
}

MrrResult<ListingRigDetail> parse_listing_rig(std::string_view body, std::uint64_t rig_id,
                                              std::string_view currency) {
  BW_MRR_TRY(envelope, raw_envelope(body));
  BW_MRR_TRY(success, raw_bool((*envelope)[0]));
  // Unlike parse_owner_rigs, a refused call is reported as an invalid response without looking at
  // its data.
  if (!*success) return mrr_fail(K::InvalidResponse);
  const std::string_view data = trim_json_space((*envelope)[1]);
  std::string_view rig;
  // An array here is taken as the list around one rig, never as the rig's own array form; a rig in
  // array form must sit inside such a list.
  if (!data.empty() && data.front() == '[') {
    const auto items = split_raw_array(data);
    if (!items) return mrr_fail(K::InvalidResponse);
    if (items->size() != 1) return mrr_fail(K::Mismatch);
    rig = (*items)[0];
  } else if (!data.empty() && data.front() == '{') {
    rig = data;
  } else {
    return mrr_fail(K::InvalidResponse);
  }
  // Only these three members are asked for, so a rig without an owner, hours or status still
  // passes.
  BW_MRR_TRY(r, raw_record(rig, {"id", "hashrate", "price"}));
  BW_MRR_TRY(id, read_raw_rig_id((*r)[0]));
  if (*id != rig_id) return mrr_fail(K::Mismatch);
  BW_MRR_TRY(hashrate, raw_record((*r)[1], {"advertised"}));
  BW_MRR_TRY(advertised, raw_record((*hashrate)[0], {"hash"}));
  const auto price = read_raw_object((*r)[2]);
  if (!price) return mrr_fail(K::InvalidResponse);
  // The lookup is exact and case-sensitive. Whether the entry is enabled is not looked at here;
  // its price is the one member required.
  const auto entry = price->find(currency);
  if (entry == price->end()) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(selected, raw_record(entry->second, {"price"}));
  BW_MRR_TRY(capacity, read_raw_decimal((*advertised)[0]));
  BW_MRR_TRY(amount, read_raw_decimal((*selected)[0]));
  return ListingRigDetail{std::move(*capacity), std::move(*amount)};
}

MrrResult<MrrRigDetail> parse_rig_detail(const Json& data, const PreparedListingAuthorityV2& authority) {
  BW_MRR_TRY(rig_ptr, single_rig(data));
  const Json& rig = **rig_ptr;
  const ListingSnapshot& before = authority.before_snapshot;
  MrrRigDetail detail;
  BW_MRR_TRY(id, read_id_member(find_member(rig, "id")));
  // Checked before the other members are read, so another rig's reply ends as a mismatch whatever
  // else it holds.
  if (*id != before.rig_id) return mrr_fail(K::Mismatch);
  detail.rig_id = *id;
  BW_MRR_TRY(algorithm, read_text_member(find_member(rig, "type"), 1, 64));
  detail.algorithm = std::move(*algorithm);
  BW_MRR_TRY(rate, advertised_rate(rig));
  detail.advertised_hash = rate->hash;
  detail.advertised_unit = rate->unit;

  const Json* price = find_member(rig, "price");
  if (price == nullptr || !price->is_object()) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(price_unit, read_hash_unit_member(find_member(*price, "type")));
  detail.price_unit = std::move(*price_unit);
  const Json* entry = find_member(*price, before.currency);
  if (entry == nullptr || !entry->is_object()) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(enabled, json_bool(find_member(*entry, "enabled")));
  if (!*enabled) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(autoprice, json_bool(find_member(*entry, "autoprice")));
  // The same rule as in listing_expectation: with autoprice on before, ListingSettings expects
  // true and other kinds expect false.
  const bool expected_autoprice =
      authority.operation.kind == ListingOperationKind::ListingSettings ? before.autoprice : false;
  if (*autoprice != expected_autoprice) return mrr_fail(K::Mismatch);
  detail.autoprice = *autoprice;
  BW_MRR_TRY(currency, read_currency_member(find_member(*entry, "currency")));
  if (*currency != before.currency) return mrr_fail(K::Mismatch);
  // Read here to refuse a bad price. The value that goes into detail.price comes from a second
  // read of the same member below.
  BW_MRR_TRY(amount, read_decimal_amount_member(find_member(*entry, "price")));

  BW_MRR_TRY(min_hours, read_u32_member(find_member(rig, "minhours")));
  BW_MRR_TRY(max_hours, read_u32_member(find_member(rig, "maxhours")));
  detail.min_hours = *min_hours;
  detail.max_hours = *max_hours;
  BW_MRR_TRY(extensions, json_bool(find_member(rig, "extensions")));
  detail.extensions = *extensions;
  const Json* status = find_member(rig, "status");
  if (status == nullptr || !status->is_object()) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(rented, json_bool(find_member(*status, "rented")));
  detail.currently_rented = *rented;
  BW_MRR_TRY(owner, read_text_member(find_member(rig, "owner"), 1, 128));
  detail.owner = std::move(*owner);

  // Kept, not raised: the snapshot of the rig decides whether it matters.
  if (auto capacity = read_decimal_member(advertised_hash_member(rig)); capacity.ok()) {
    detail.capacity = std::move(*capacity);
  }
  if (auto canonical = read_decimal_member(find_member(*entry, "price")); canonical.ok()) {
    detail.price = std::move(*canonical);
  }
  return detail;
}

// Looks for the one rental in the list that belongs to the rig in `detail`. No match gives an
// empty optional, which is a success and means that the list shows no rental for the rig. `detail`
// must come from parse_rig_detail, as owner, algorithm and rate are compared with it.
MrrResult<std::optional<CurrentRental>> find_current_rental(const Json& data,
                                                            const MrrRigDetail& detail) {
  BW_MRR_TRY(rentals, rental_list(data));
  std::optional<CurrentRental> found;
  for (const Json& element : **rentals) {
    if (!element.is_object()) return mrr_fail(K::InvalidResponse);
    const Json* rig = find_member(element, "rig");
    if (rig == nullptr || !rig->is_object()) return mrr_fail(K::InvalidResponse);
    BW_MRR_TRY(rig_id, read_id_member(find_member(*rig, "id")));
    // Rentals of other rigs are passed over once their rig id has been read; their remaining
    // members are not checked.
    if (*rig_id != detail.rig_id) continue;
    // Two rentals for the same rig leave no single current one, so neither is chosen.
    if (found) return mrr_fail(K::Mismatch);
    // List entries may leave out the two flags; parse_rental_detail asks for them in the rental's
    // own record. A flag that is true here fails the search, it does not skip the rental.
    BW_TRY_STATUS(not_ended_nor_refunded(element, false));
    CurrentRental rental;
    BW_MRR_TRY(owner, read_text_member(find_member(element, "owner"), 1, 128));
    BW_MRR_TRY(rig_owner, read_text_member(find_member(*rig, "owner"), 1, 128));
    // Three texts must agree: the owner on the rental, the owner on its rig and the owner from the
    // rig's own record.
    if (*owner != *rig_owner || *owner != detail.owner) return mrr_fail(K::Mismatch);
    rental.owner = std::move(*owner);
    BW_MRR_TRY(algorithm, read_text_member(find_member(*rig, "type"), 1, 64));
    if (*algorithm != detail.algorithm) return mrr_fail(K::Mismatch);
    rental.algorithm = std::move(*algorithm);
    const Json* hashrate = find_member(*rig, "hashrate");
    const Json* advertised =
        hashrate != nullptr && hashrate->is_object() ? find_member(*hashrate, "advertised") : nullptr;
    if (advertised == nullptr || !advertised->is_object()) return mrr_fail(K::InvalidResponse);
    BW_MRR_TRY(hash, read_decimal_amount_member(find_member(*advertised, "hash")));
    BW_MRR_TRY(unit, read_hash_unit_member(find_member(*advertised, "type")));
    // Compared as text with the rig's record, so a hash of 10 against 10.0 is a mismatch even
    // though the amounts are equal.
    if (*hash != detail.advertised_hash || *unit != detail.advertised_unit) {
      return mrr_fail(K::Mismatch);
    }
    rental.advertised_hash = std::move(*hash);
    rental.advertised_unit = std::move(*unit);
    const Json* price = find_member(element, "price");
    if (price == nullptr || !price->is_object()) return mrr_fail(K::InvalidResponse);
    BW_MRR_TRY(currency, read_currency_member(find_member(*price, "currency")));
    rental.currency = std::move(*currency);
    BW_MRR_TRY(id, read_id_member(find_member(element, "id")));
    rental.rental_id = *id;
    BW_MRR_TRY(advertised_price, read_decimal_amount_member(find_member(*price, "advertised")));
    rental.advertised_price = std::move(*advertised_price);
    BW_MRR_TRY(paid, read_decimal_amount_member(find_member(*price, "paid")));
    rental.paid = std::move(*paid);
    BW_MRR_TRY(start, read_text_member(find_member(element, "start"), 1, 64));
    rental.start = std::move(*start);
    BW_MRR_TRY(end, read_text_member(find_member(element, "end"), 1, 64));
    rental.end = std::move(*end);
    BW_MRR_TRY(length, read_decimal_amount_member(find_member(element, "length")));
    rental.length = std::move(*length);
    BW_MRR_TRY(extended, read_decimal_amount_member(find_member(element, "extended")));
    rental.extended = std::move(*extended);
    found = std::move(rental);
  }
  return found;
}

// Checks the rental's own record against the list entry and the rig before building the
// fingerprint. `rental` and `detail` must describe the same rig, so they come from
// find_current_rental and parse_rig_detail in that chain.
MrrResult<PaidRentalFingerprint> parse_rental_detail(const Json& data, const CurrentRental& rental,
                                                     const MrrRigDetail& detail) {
  if (!data.is_object()) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(id, read_id_member(find_member(data, "id")));
  if (*id != rental.rental_id) return mrr_fail(K::Mismatch);
  BW_TRY_STATUS(not_ended_nor_refunded(data, true));
  const Json* extensions = find_member(data, "extensions");
  // The member must be an array, but its elements are not read.
  if (extensions == nullptr || !extensions->is_array()) return mrr_fail(K::InvalidResponse);

  BW_MRR_TRY(owner, read_text_member(find_member(data, "owner"), 1, 128));
  const Json* rig = find_member(data, "rig");
  if (rig == nullptr || !rig->is_object()) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(rig_owner, read_text_member(find_member(*rig, "owner"), 1, 128));
  BW_MRR_TRY(rig_type, read_text_member(find_member(*rig, "type"), 1, 64));
  if (*owner != rental.owner || *owner != *rig_owner || *owner != detail.owner) {
    return mrr_fail(K::Mismatch);
  }
  BW_MRR_TRY(rig_id, read_id_member(find_member(*rig, "id")));
  if (*rig_id != detail.rig_id) return mrr_fail(K::Mismatch);
  if (*rig_type != rental.algorithm || *rig_type != detail.algorithm) return mrr_fail(K::Mismatch);
  BW_MRR_TRY(rate, advertised_rate(*rig));
  if (rate->hash != rental.advertised_hash || rate->hash != detail.advertised_hash ||
      rate->unit != rental.advertised_unit || rate->unit != detail.advertised_unit) {
    return mrr_fail(K::Mismatch);
  }

  const Json* price = find_member(data, "price");
  const Json* converted = find_member(data, "price_converted");
  if (price == nullptr || !price->is_object() || converted == nullptr || !converted->is_object()) {
    return mrr_fail(K::InvalidResponse);
  }
  BW_MRR_TRY(currency, read_currency_member(find_member(*price, "currency")));
  BW_MRR_TRY(converted_currency, read_currency_member(find_member(*converted, "currency")));
  // Both price objects must use the rental's currency, so the converted price differs in unit or
  // amount but not in currency.
  if (*currency != rental.currency || *converted_currency != rental.currency) {
    return mrr_fail(K::Mismatch);
  }
  // Compared as the texts MRR wrote: 0.5 and 0.50 differ.
  BW_MRR_TRY(advertised, read_decimal_amount_member(find_member(*price, "advertised")));
  BW_MRR_TRY(paid, read_decimal_amount_member(find_member(*price, "paid")));
  BW_MRR_TRY(length, read_decimal_amount_member(find_member(data, "length")));
  BW_MRR_TRY(extended, read_decimal_amount_member(find_member(data, "extended")));
  BW_MRR_TRY(start, read_text_member(find_member(data, "start"), 1, 64));
  BW_MRR_TRY(end, read_text_member(find_member(data, "end"), 1, 64));
  if (*advertised != rental.advertised_price || *paid != rental.paid || *start != rental.start ||
      *end != rental.end || *length != rental.length || *extended != rental.extended) {
    return mrr_fail(K::Mismatch);
  }

  // Read as plain text, not as a hash unit, because the legacy case below needs the word "legacy"
  // to get through.
  BW_MRR_TRY(original_unit_text, read_text_member(find_member(*price, "type"), 1, 32));
  BW_MRR_TRY(converted_advertised, read_decimal_amount_member(find_member(*converted, "advertised")));
  BW_MRR_TRY(converted_unit, read_rate_unit_member(find_member(*converted, "type")));

  // These members are read again with read_decimal_member. The fingerprint is built from these
  // values, while the comparisons above used the texts of the other reader.
  BW_MRR_TRY(capacity, read_decimal_member(advertised_hash_member(*rig)));
  BW_MRR_TRY(listing_price, read_decimal_member(find_member(*converted, "advertised")));
  BW_MRR_TRY(paid_amount, read_decimal_member(find_member(*price, "paid")));
  BW_MRR_TRY(length_hours, read_decimal_member(find_member(data, "length")));
  BW_MRR_TRY(extended_hours, read_decimal_member(find_member(data, "extended")));
  BW_MRR_TRY(price_advertised, read_decimal_member(find_member(*price, "advertised")));

  std::string original_price;
  std::string original_unit;
  if (*price_advertised == "0") {
    // A legacy listing keeps no price of its own: MRR shows it as the text
    // "0" with type "legacy", and the converted price is the original.
    const Json* raw_advertised = find_member(*price, "advertised");
    // All three signs of a legacy listing must be there: a number 0 in place of the text "0",
    // another type or a converted price of zero refuses the record.
    if (!raw_advertised->is_string() || *original_unit_text != "legacy" || *listing_price == "0") {
      return mrr_fail(K::InvalidResponse);
    }
    // With advertised "0", type "legacy" and a converted price of 0.002, the original price
    // becomes 0.002 and its unit the second part of the converted unit; the first part goes into
    // the fingerprint as the listing's unit.
    original_price = *listing_price;
    original_unit = converted_unit->second;
  } else {
    original_price = *price_advertised;
    original_unit = *original_unit_text;
  }

  // By now the rental's and the rig's values have been matched with this record, so it makes no
  // difference which of them supplies a shared field. A set of values that cannot form a
  // fingerprint is reported as an invalid response.
  auto fingerprint = make_paid_rental_fingerprint(
      rental.rental_id, detail.rig_id, detail.algorithm, *capacity, detail.advertised_unit,
      rental.currency, *listing_price, converted_unit->first, original_price, original_unit,
      *paid_amount, kPaidRentalPeriodSeconds, rental.start, rental.end, *length_hours,
      *extended_hours);
  if (!fingerprint.ok()) return mrr_fail(K::InvalidResponse);
  return std::move(*fingerprint);
}

}  // namespace bw
