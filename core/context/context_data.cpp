/*
 * Converts the marketplace context data between JSON value trees and records, and checks the
 * sequence of its sources. Each record reader first has one helper line up the members as pointers
 * in declaration order, then picks them by index and gives up on the whole record at the first
 * wrong one. The writers build objects under the same names and leave an unset optional member
 * out. Readers judge shape and type only; the rules on source endpoints, digests and times are in
 * a separate check that no reader calls.
 */
#include "core/context/context_data.h"

#include <initializer_list>
#include <limits>

#include "core/json/json_values.h"
#include "core/util/hex.h"

namespace bw {
namespace {

// A member name and whether the member may be missing. The default makes {"unit"} required, while
// {"modifier", true} is optional.
struct Field {
  std::string_view name;
  bool optional = false;
};

// The values of a record given as an object or as an array in declaration
// order; nullptr for an absent (or null) optional member.
std::optional<std::vector<const Json*>> gather(const Json& value, std::initializer_list<Field> fields) {
  // The pointers refer into `value` and copy nothing, so the tree must outlive the returned list.
  std::vector<const Json*> out;
  out.reserve(fields.size());
  if (value.is_object()) {
    // An unknown name refuses the record. A misspelt optional member therefore fails instead of
    // passing as absent.
    for (const auto& [name, member] : value.items()) {
      bool known = false;
      for (const Field& f : fields) known = known || f.name == name;
      if (!known) return std::nullopt;
    }
    for (const Field& f : fields) out.push_back(find_member(value, f.name));
  } else if (value.is_array() && value.size() == fields.size()) {
    // An array needs a slot for every field, optional ones included: a price without a modifier
    // has five elements with null as the last, and one of four elements is refused.
    for (const auto& element : value) out.push_back(&element);
  } else {
    return std::nullopt;
  }
  std::size_t i = 0;
  for (const Field& f : fields) {
    // For an optional member, null and absence become the same nullptr. A null in a required
    // member stays a pointer to a null value, which the typed reader then refuses. So a required
    // entry in the result is never nullptr, and callers may dereference it without a test.
    if (out[i] != nullptr && out[i]->is_null() && f.optional) out[i] = nullptr;
    if (out[i] == nullptr && !f.optional) return std::nullopt;
    ++i;
  }
  return out;
}

bool text(const Json* v, std::string& out) {
  if (v == nullptr || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// An absent member is a success and leaves `out` as it was, which is empty for the fresh records
// the readers pass in. A present member of another type is still a failure.
bool optional_text(const Json* v, std::optional<std::string>& out) {
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool boolean(const Json* v, bool& out) {
  if (v == nullptr || !v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool u64(const Json* v, std::uint64_t& out) {
  if (v == nullptr) return false;
  auto n = as_u64(*v);
  if (!n) return false;
  out = *n;
  return true;
}

bool u32(const Json* v, std::uint32_t& out) {
  std::uint64_t wide = 0;
  // The value is read at full width and compared before it is narrowed: 4,294,967,295 passes, and
  // 4,294,967,296 is refused where a bare cast would make it 0.
  if (!u64(v, wide) || wide > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

// Reads each element with `read`, which must return an optional. An empty array is a valid empty
// list. After a bad element `out` holds the ones before it, so a caller has to discard the record
// on false, as the readers here do.
template <class T, class Read>
bool list(const Json* v, std::vector<T>& out, Read read) {
  if (v == nullptr || !v->is_array()) return false;
  out.clear();
  for (const auto& element : *v) {
    auto item = read(element);
    if (!item) return false;
    out.push_back(std::move(*item));
  }
  return true;
}

// The form of text() that list() can use, returning an optional instead of filling an argument; it
// reads the elements of rig_ids.
std::optional<std::string> text_value(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<MeasuredCapacity> measured_from_value(const Json& value) {
  auto v = gather(value, {{"window"}, {"capacity"}});
  if (!v) return std::nullopt;
  MeasuredCapacity m;
  if (!text((*v)[0], m.window)) return std::nullopt;
  // The inner dereference relies on capacity being a required field, for which gather() returns no
  // nullptr.
  auto capacity = capacity_from_value(*(*v)[1]);
  if (!capacity) return std::nullopt;
  m.capacity = std::move(*capacity);
  return m;
}

Json measured_to_value(const MeasuredCapacity& m) {
  return Json{{"window", m.window}, {"capacity", capacity_to_value(m.capacity)}};
}

template <class T, class Write>
Json list_value(const std::vector<T>& items, Write write) {
  // Starting from an array matters for an empty vector: it is written as [], while a default value
  // would be null, which list() refuses on reading.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(write(item));
  return out;
}

}  // namespace

// The braces make an object and not an array because each inner pair begins with a string.
Json capacity_to_value(const Capacity& c) { return Json{{"amount", c.amount}, {"unit", c.unit}}; }

Json currency_price_to_value(const CurrencyPrice& p) {
  Json v = {{"currency", p.currency}, {"price", p.price}, {"enabled", p.enabled},
            {"autoprice", p.autoprice}};
  // An unset modifier is left out, not written as null. The reader takes both as unset, so the
  // value survives a round trip.
  if (p.modifier) v["modifier"] = *p.modifier;
  return v;
}

// The names here must stay the same as those in listing_from_value: gather() refuses unknown names
// and missing required ones, so a rename on one side makes written listings unreadable.
Json listing_to_value(const Listing& l) {
  return Json{{"rig_id", l.rig_id},
              {"name", l.name},
              {"algorithm", l.algorithm},
              {"region", l.region},
              {"status", l.status},
              {"available_status", l.available_status},
              {"advertised", capacity_to_value(l.advertised)},
              {"measured", list_value(l.measured, measured_to_value)},
              {"rate_unit", l.rate_unit},
              {"period_seconds", l.period_seconds},
              {"prices", list_value(l.prices, currency_price_to_value)},
              {"minimum_hours", l.minimum_hours},
              {"maximum_hours", l.maximum_hours},
              {"online", l.online},
              {"rented", l.rented},
              {"extensions", l.extensions}};
}

Json contract_to_value(const Contract& c) {
  Json v = {{"rental_id", c.rental_id},       {"rig_id", c.rig_id},
            {"algorithm", c.algorithm},       {"advertised", capacity_to_value(c.advertised)},
            {"currency", c.currency},         {"price", c.price},
            {"original_price", c.original_price}, {"paid", c.paid},
            {"rate_unit", c.rate_unit},       {"period_seconds", c.period_seconds},
            {"starts_at", c.starts_at},       {"ends_at", c.ends_at},
            {"length_hours", c.length_hours}, {"extended_hours", c.extended_hours}};
  // Added by name after the rest, although its slot in the array form is the tenth; the object
  // reader looks members up by name and does not depend on their order.
  if (c.original_rate_unit) v["original_rate_unit"] = *c.original_rate_unit;
  return v;
}

Json context_source_to_value(const ContextSource& s) {
  return Json{{"endpoint", s.endpoint},
              {"started_at", s.started_at},
              {"finished_at", s.finished_at},
              {"normalized_digest", s.normalized_digest}};
}

Json context_data_to_value(const ContextData& d) {
  Json rig_ids = Json::array();
  for (const auto& id : d.rig_ids) rig_ids.push_back(id);
  return Json{{"schema", d.schema},
              {"purpose", d.purpose},
              {"provider", d.provider},
              {"provider_userid", d.provider_userid},
              {"rig_ids", std::move(rig_ids)},
              {"started_at", d.started_at},
              {"finished_at", d.finished_at},
              {"listings", list_value(d.listings, listing_to_value)},
              {"contracts", list_value(d.contracts, contract_to_value)},
              {"active_api_total", d.active_api_total},
              {"sources", list_value(d.sources, context_source_to_value)},
              {"active_api_coverage", d.active_api_coverage},
              {"future_contract_coverage", d.future_contract_coverage}};
}

std::optional<Capacity> capacity_from_value(const Json& value) {
  auto v = gather(value, {{"amount"}, {"unit"}});
  Capacity c;
  // The test of `v` has to stand first: the || chain stops there, so *v is reached only when
  // gather() succeeded.
  if (!v || !text((*v)[0], c.amount) || !text((*v)[1], c.unit)) return std::nullopt;
  return c;
}

std::optional<CurrencyPrice> currency_price_from_value(const Json& value) {
  auto v = gather(value, {{"currency"}, {"price"}, {"enabled"}, {"autoprice"}, {"modifier", true}});
  CurrencyPrice p;
  if (!v || !text((*v)[0], p.currency) || !text((*v)[1], p.price) ||
      !boolean((*v)[2], p.enabled) || !boolean((*v)[3], p.autoprice) ||
      !optional_text((*v)[4], p.modifier)) {
    return std::nullopt;
  }
  return p;
}

std::optional<Listing> listing_from_value(const Json& value) {
  // The position in this list is the index used below, from rig_id at 0 to extensions at 15. A new
  // member in the middle means renumbering the reads that follow it.
  auto v = gather(value, {{"rig_id"}, {"name"}, {"algorithm"}, {"region"}, {"status"},
                          {"available_status"}, {"advertised"}, {"measured"}, {"rate_unit"},
                          {"period_seconds"}, {"prices"}, {"minimum_hours"}, {"maximum_hours"},
                          {"online"}, {"rented"}, {"extensions"}});
  if (!v) return std::nullopt;
  const auto& m = *v;
  Listing l;
  if (!text(m[0], l.rig_id) || !text(m[1], l.name) || !text(m[2], l.algorithm) ||
      !text(m[3], l.region) || !text(m[4], l.status) || !text(m[5], l.available_status)) {
    return std::nullopt;
  }
  auto advertised = capacity_from_value(*m[6]);
  if (!advertised) return std::nullopt;
  l.advertised = std::move(*advertised);
  // measured and prices are read element by element, so a single bad entry refuses the whole
  // listing.
  if (!list(m[7], l.measured, measured_from_value) || !text(m[8], l.rate_unit) ||
      !u32(m[9], l.period_seconds) || !list(m[10], l.prices, currency_price_from_value) ||
      !text(m[11], l.minimum_hours) || !text(m[12], l.maximum_hours) ||
      !boolean(m[13], l.online) || !boolean(m[14], l.rented) || !boolean(m[15], l.extensions)) {
    return std::nullopt;
  }
  return l;
}

std::optional<Contract> contract_from_value(const Json& value) {
  // original_rate_unit is optional but still holds index 9, so period_seconds is at index 10
  // whether or not the unit was given. The array form needs 15 elements for the same reason.
  auto v = gather(value, {{"rental_id"}, {"rig_id"}, {"algorithm"}, {"advertised"}, {"currency"},
                          {"price"}, {"original_price"}, {"paid"}, {"rate_unit"},
                          {"original_rate_unit", true}, {"period_seconds"}, {"starts_at"},
                          {"ends_at"}, {"length_hours"}, {"extended_hours"}});
  if (!v) return std::nullopt;
  const auto& m = *v;
  Contract c;
  if (!text(m[0], c.rental_id) || !text(m[1], c.rig_id) || !text(m[2], c.algorithm)) {
    return std::nullopt;
  }
  auto advertised = capacity_from_value(*m[3]);
  if (!advertised) return std::nullopt;
  c.advertised = std::move(*advertised);
  if (!text(m[4], c.currency) || !text(m[5], c.price) || !text(m[6], c.original_price) ||
      !text(m[7], c.paid) || !text(m[8], c.rate_unit) ||
      !optional_text(m[9], c.original_rate_unit) || !u32(m[10], c.period_seconds) ||
      !u64(m[11], c.starts_at) || !u64(m[12], c.ends_at) || !text(m[13], c.length_hours) ||
      !text(m[14], c.extended_hours)) {
    return std::nullopt;
  }
  return c;
}

// Takes the two times as read; their order, the endpoint and the digest's form are judged in
// all_context_sources_valid.
std::optional<ContextSource> context_source_from_value(const Json& value) {
  auto v = gather(value, {{"endpoint"}, {"started_at"}, {"finished_at"}, {"normalized_digest"}});
  ContextSource s;
  if (!v || !text((*v)[0], s.endpoint) || !u64((*v)[1], s.started_at) ||
      !u64((*v)[2], s.finished_at) || !text((*v)[3], s.normalized_digest)) {
    return std::nullopt;
  }
  return s;
}

// Nested lists are read by their own record readers, and a failure in one of them empties the
// whole result. The fixed-looking texts, the times and active_api_total are stored as read,
// without being compared with one another or with the length of a list.
std::optional<ContextData> context_data_from_value(const Json& value) {
  auto v = gather(value, {{"schema"}, {"purpose"}, {"provider"}, {"provider_userid"}, {"rig_ids"},
                          {"started_at"}, {"finished_at"}, {"listings"}, {"contracts"},
                          {"active_api_total"}, {"sources"}, {"active_api_coverage"},
                          {"future_contract_coverage"}});
  if (!v) return std::nullopt;
  const auto& m = *v;
  ContextData d;
  if (!text(m[0], d.schema) || !text(m[1], d.purpose) || !text(m[2], d.provider) ||
      !text(m[3], d.provider_userid) || !list(m[4], d.rig_ids, text_value) ||
      !u64(m[5], d.started_at) || !u64(m[6], d.finished_at) ||
      !list(m[7], d.listings, listing_from_value) ||
      !list(m[8], d.contracts, contract_from_value) || !u64(m[9], d.active_api_total) ||
      !list(m[10], d.sources, context_source_from_value) || !text(m[11], d.active_api_coverage) ||
      !text(m[12], d.future_contract_coverage)) {
    return std::nullopt;
  }
  return d;
}

std::optional<ObservedListing> observed_listing_from_value(const Json& value) {
  // Exactly these three members are accepted, so a full listing object is refused here for its
  // further names.
  auto v = gather(value, {{"rig_id"}, {"name"}, {"algorithm"}});
  ObservedListing l;
  if (!v || !text((*v)[0], l.rig_id) || !text((*v)[1], l.name) || !text((*v)[2], l.algorithm)) {
    return std::nullopt;
  }
  return l;
}

// Checks that the sources are the expected calls in the expected order, one after another inside
// the window from started_at to finished_at. The position alone decides which endpoint is
// required. An empty list passes, since the loop has nothing to compare.
bool all_context_sources_valid(const std::vector<ContextSource>& sources, std::uint64_t started_at,
                               std::uint64_t finished_at) {
  std::uint64_t previous_finish = started_at;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const ContextSource& s = sources[i];
    std::string expected;
    if (i == 0) {
      expected = "/whoami";
    } else if (i == 1) {
      expected = "/rig/mine?hashrate=true";
    } else {
      // Rental pages begin at index 2 and advance by 25: index 2 needs start=0, index 3 start=25
      // and index 4 start=50. A skipped, repeated or swapped page thus fails the text comparison.
      expected = "/rental?type=owner&history=false&start=" + std::to_string(25 * (i - 2)) +
                 "&limit=25";
    }
    if (s.endpoint != expected || !is_digest_text(s.normalized_digest)) return false;
    // Calls may touch but not overlap. In a window of 100 to 200, if the first source ends at 110,
    // the second may start at 110 but not at 109, and a source may finish at 200 but not at 201.
    if (s.started_at < previous_finish || s.finished_at < s.started_at ||
        s.finished_at > finished_at) {
      return false;
    }
    // Carries this finish forward as the earliest start of the next source; for the first one the
    // bound was the window's own start.
    previous_finish = s.finished_at;
  }
  return true;
}

}  // namespace bw
