/*
 * Reads, builds, writes and digests the two eight-member economics records through one set of
 * templates. A position from 0 to 7 ties everything together: it picks the member's name, its
 * field and the rule its value is read by. Reading runs in two stages, first the shape and each
 * single text, then the record check with the tag of the wanted kind. Writing and digesting walk
 * the same tables, so a record is hashed under the names it is read by.
 */
#include "core/economics/owner_economics.h"

#include <array>
#include <cstddef>
#include <utility>

namespace bw {
namespace {

// Sizes both the name table and the field table. Raising it without extending both would still
// compile and leave an empty name or a null member pointer at the end.
constexpr std::size_t kMemberCount = 8;

// Member order of the records and of their array form.
constexpr std::array<std::string_view, kMemberCount> kMemberNames = {
    "revision",        "power_watts",  "electricity_usd_kwh", "fixed_usd_day",
    "min_net_usd_day", "fee_fraction", "minimum_rental_usd",  "provider_minimum_btc"};

template <class Record>
constexpr std::array<std::string Record::*, kMemberCount> member_fields() {
  // Must keep the order of `kMemberNames`, since one index is used for both. All the pointers have
  // the same type, so two swapped entries compile and would silently store one amount under
  // another's name.
  return {&Record::revision,           &Record::power_watts,         &Record::electricity_usd_kwh,
          &Record::fixed_usd_day,      &Record::min_net_usd_day,     &Record::fee_fraction,
          &Record::minimum_rental_usd, &Record::provider_minimum_btc};
}

EconomicsReadError owner_read_error(EconomicsReadFailure kind, std::string message) {
  return EconomicsReadError{kind, std::move(message)};
}

// Member `index` from its JSON value: `revision` any JSON string, the others
// canonical economic amounts.
EconomicsReadResult<std::string> read_owner_member(std::size_t index, const Json& value) {
  // Index 0 is `revision`. Its text is only required to be a string here; the comparison with the
  // expected tag waits for `passes_record_check`.
  if (index != 0) return decode_canonical_economic_amount(value);
  if (!value.is_string()) {
    return Err{owner_read_error(EconomicsReadFailure::WrongType, "invalid type: expected a string for `revision`")};
  }
  return value.get<std::string>();
}

// Gives the position shared by the name and field tables, or nothing for a name outside them. The
// match is exact, case included.
std::optional<std::size_t> member_index(std::string_view name) {
  for (std::size_t i = 0; i < kMemberCount; ++i) {
    if (kMemberNames[i] == name) return i;
  }
  return std::nullopt;
}

// Reads the eight texts from the object or array form, without the record
// check. A parsed tree cannot hold a repeated member (the strict reader
// refuses the text), so that refusal happens before this point.
template <class Record>
EconomicsReadResult<Record> read_record_shape(const Json& value) {
  constexpr auto fields = member_fields<Record>();
  Record record;
  if (value.is_object()) {
    // One flag per position, set only after the member's value was read and stored. The flags
    // decide afterwards what is missing.
    std::array<bool, kMemberCount> seen{};
    for (const auto& [name, member] : value.items()) {
      auto index = member_index(name);
      if (!index) {
        return Err{owner_read_error(EconomicsReadFailure::UnknownMember, "unknown field `" + name + "`")};
      }
      if (seen[*index]) {
        return Err{owner_read_error(EconomicsReadFailure::RepeatedMember, "duplicate field `" + name + "`")};
      }
      // A member that does not read ends the whole read with its own error. `record` is local, so
      // the fields filled so far are dropped with it.
      BW_TRY(auto text, read_owner_member(*index, member));
      record.*fields[*index] = std::move(text);
      seen[*index] = true;
    }
    // Runs in declared order, so the first gap is the one reported: an object with only `revision`
    // and `fee_fraction` fails naming `power_watts`. Unknown names and unreadable values were
    // already refused in the loop above and take precedence.
    for (std::size_t i = 0; i < kMemberCount; ++i) {
      if (!seen[i]) {
        return Err{owner_read_error(EconomicsReadFailure::MissingMember,
                                    "missing field `" + std::string(kMemberNames[i]) + "`")};
      }
    }
    return record;
  }
  if (value.is_array()) {
    // The length is settled before any element is touched, which keeps `value[i]` in range below
    // and rules out both short and long arrays.
    if (value.size() != kMemberCount) {
      return Err{owner_read_error(EconomicsReadFailure::WrongLength,
                                  "invalid length " + std::to_string(value.size()) + ", expected 8 elements")};
    }
    for (std::size_t i = 0; i < kMemberCount; ++i) {
      // The position alone says what an element is, so element 0 is read as the revision and the
      // other seven as amounts.
      BW_TRY(auto text, read_owner_member(i, value[i]));
      record.*fields[i] = std::move(text);
    }
    return record;
  }
  return Err{owner_read_error(EconomicsReadFailure::WrongType, "invalid type: expected an economics object or array")};
}

// The rules that need a finished record. The caller passes the tag, which is what keeps an owner
// document from being taken for effective settings and the reverse, as their members are otherwise
// the same. Power "0" fails, and so does a fee of "1".
template <class Record>
bool passes_record_check(const Record& record, std::string_view tag) {
  return record.revision == tag && economic_amount_is_positive(record.power_watts) &&
         economic_amount_is_below_one(record.fee_fraction);
}

// Copies the texts unchanged, so a record read from JSON and written again carries the same
// strings, always as an object even if it came in as an array.
template <class Record>
Json record_to_value(const Record& record) {
  constexpr auto fields = member_fields<Record>();
  Json value = Json::object();
  for (std::size_t i = 0; i < kMemberCount; ++i) {
    value[std::string(kMemberNames[i])] = record.*fields[i];
  }
  return value;
}

// Passes the value on together with its tag, so equal values under different tags are hashed as
// different inputs. A failure is turned into a core error by `core_error_of`.
CoreResult<std::string> tagged_digest(std::string_view tag, const Json& value) {
  BW_TRY_AS(core_error_of, auto digest, domain_digest(tag, value));
  return digest;
}

}  // namespace

EconomicsReadResult<OwnerEconomicsWire> decode_owner_economics(const Json& value) {
  BW_TRY(auto record, read_record_shape<OwnerEconomicsWire>(value));
  if (!passes_record_check(record, kOwnerEconomicsRevision)) {
    return Err{owner_read_error(EconomicsReadFailure::Custom, kInvalidOwnerEconomicsMessage)};
  }
  return record;
}

EconomicsReadResult<std::optional<EconomicSettingsWire>> decode_effective_economics(
    const Json& value) {
  // Null is a successful read with an empty optional, so callers must tell "no settings" apart
  // from an error.
  if (value.is_null()) return std::optional<EconomicSettingsWire>{};
  BW_TRY(auto record, read_record_shape<EconomicSettingsWire>(value));
  if (!passes_record_check(record, kEffectiveEconomicsRevision)) {
    return Err{owner_read_error(EconomicsReadFailure::Custom, kInvalidEffectiveEconomicsMessage)};
  }
  return std::optional<EconomicSettingsWire>{std::move(record)};
}

Json owner_economics_to_value(const OwnerEconomicsWire& economics) {
  return record_to_value(economics);
}

// All seven parameters are texts of one type, so arguments in the wrong order are caught only if
// they happen to break a rule. The order is that of the record's members after `revision`.
CoreResult<OwnerEconomicsWire> make_owner_economics(
    std::string_view power_watts, std::string_view electricity_usd_kwh,
    std::string_view fixed_usd_day, std::string_view min_net_usd_day, std::string_view fee_fraction,
    std::string_view minimum_rental_usd, std::string_view provider_minimum_btc) {
  // Texts are taken exactly as given: "1.50" is refused, not shortened.
  const std::array<std::string_view, kMemberCount - 1> inputs = {
      power_watts,  electricity_usd_kwh, fixed_usd_day,       min_net_usd_day,
      fee_fraction, minimum_rental_usd,  provider_minimum_btc};
  // The grammar is checked for every text first, so the two comparisons below only see canonical
  // amounts.
  for (std::string_view text : inputs) {
    if (!is_canonical_economic_amount(text)) return Err{core_error::Invalid};
  }
  if (!economic_amount_is_positive(power_watts)) return Err{core_error::Invalid};
  if (!economic_amount_is_below_one(fee_fraction)) return Err{core_error::Invalid};
  OwnerEconomicsWire economics;
  // The caller has no say in the tag. With it and the checks above, the result meets the same
  // conditions `decode_owner_economics` imposes.
  economics.revision = std::string(kOwnerEconomicsRevision);
  economics.power_watts = std::string(power_watts);
  economics.electricity_usd_kwh = std::string(electricity_usd_kwh);
  economics.fixed_usd_day = std::string(fixed_usd_day);
  economics.min_net_usd_day = std::string(min_net_usd_day);
  economics.fee_fraction = std::string(fee_fraction);
  economics.minimum_rental_usd = std::string(minimum_rental_usd);
  economics.provider_minimum_btc = std::string(provider_minimum_btc);
  return economics;
}

// Hashes the record's object form, `revision` included, so a change to any one of the eight texts
// changes the input of the digest.
CoreResult<std::string> owner_economics_document_digest(const OwnerEconomicsWire& economics) {
  return tagged_digest(kOwnerDocumentDigestDomain, owner_economics_to_value(economics));
}

// Uses a domain of its own, so this digest and the owner document's are not interchangeable even
// for equal amounts.
CoreResult<std::string> economic_settings_digest(const EconomicSettingsWire& settings) {
  return tagged_digest(kEffectiveSettingsDigestDomain, record_to_value(settings));
}

}  // namespace bw
