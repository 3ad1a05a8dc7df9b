#pragma once
// The steps both schema-2 high-water records share: the five slot members
// that open them (type, schema_version, target, channel, audience), their
// canonical writer, and the decoder that accepts only the canonical bytes of
// a record of the asked slot.

#include <cstddef>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "client/update/high_water_json.h"
#include "core/json/record_reader.h"
#include "client/update/release_high_water.h"
#include "core/json/canonical_json.h"
#include "core/json/json.h"

namespace bw::high_water_v2 {

// The slot rules: the record's own type text, schema version 2, target
// "windows-x86_64", and a known channel and audience.
template <class Record>
bool is_valid_slot(const Record& record, std::string_view type) {
  return record.type == type && record.schema_version == 2 &&
         record.target == UpdateTarget::WindowsX86_64 && is_known(record.channel) &&
         is_known(record.audience);
}

template <class Record>
bool is_slot(const Record& record, UpdateTarget target, UpdateChannel channel,
             UpdateAudience audience) {
  return record.target == target && record.channel == channel && record.audience == audience;
}

template <class Record>
bool same_slot(const Record& a, const Record& b) {
  return is_slot(a, b.target, b.channel, b.audience);
}

// Canonical bytes of the slot members plus those `add_members` puts in the
// tree. The caller has validated the record.
template <class Record, class AddMembers>
HighWaterResult<std::string> encode(const Record& record, AddMembers add_members) {
  try {
    Json tree = Json::object();
    tree["type"] = record.type;
    tree["schema_version"] = record.schema_version;
    tree["target"] = std::string(update_target_text(record.target));
    tree["channel"] = std::string(update_channel_text(record.channel));
    tree["audience"] = std::string(update_audience_text(record.audience));
    add_members(tree);
    auto bytes = canonical_json_bytes(tree);
    if (!bytes) return Err{HighWaterError::Encoding};
    return std::move(*bytes);
  } catch (const std::exception&) {
    return Err{HighWaterError::Encoding};
  }
}

// `names` lists every member, the five slot members first; `read_rest`
// reads the members from index 5 on into the record. Only the bytes that
// `encode_record` writes again for the record read (it validates), and only
// a record of the asked slot.
template <class Record, class ReadRest, class EncodeRecord>
HighWaterResult<Record> decode(std::string_view bytes, std::size_t max_bytes,
                               std::initializer_list<std::string_view> names,
                               UpdateTarget target, UpdateChannel channel,
                               UpdateAudience audience, ReadRest read_rest,
                               EncodeRecord encode_record) {
  namespace hj = high_water_json;
  auto tree = hj::read_bounded(bytes, max_bytes);
  if (!tree) return Err{HighWaterError::Invalid};
  auto members = read_record_members(*tree, names);
  if (!members) return Err{HighWaterError::Invalid};
  const auto& m = *members;
  Record record;
  if (!hj::read_text(*m[0], record.type) || !hj::read_u32(*m[1], record.schema_version) ||
      !hj::read_target(*m[2], record.target) || !hj::read_channel(*m[3], record.channel) ||
      !hj::read_audience(*m[4], record.audience) || !read_rest(m, record)) {
    return Err{HighWaterError::Invalid};
  }
  // Only the canonical spelling is stored, so any other is refused here.
  auto again = encode_record(record);
  if (!again || *again != bytes) return Err{HighWaterError::Invalid};
  if (!is_slot(record, target, channel, audience)) return Err{HighWaterError::Invalid};
  return record;
}

}  // namespace bw::high_water_v2
