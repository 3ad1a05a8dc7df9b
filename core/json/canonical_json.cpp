#include "core/json/canonical_json.h"

#include <vector>

#include "core/util/sha.h"

namespace bw {
namespace {

// Iterative so that a deep tree built in code cannot exhaust the stack.
bool holds_float(const Json& root) {
  std::vector<const Json*> pending{&root};
  while (!pending.empty()) {
    const Json* value = pending.back();
    pending.pop_back();
    switch (value->type()) {
      case Json::value_t::number_float:
        return true;
      case Json::value_t::array:
      case Json::value_t::object:
        for (const auto& child : *value) pending.push_back(&child);
        break;
      default:
        break;
    }
  }
  return false;
}

Result<std::string, CanonicalFailure> dump(const Json& value, bool ensure_ascii) {
  try {
    // nlohmann writes U+007F and above as lowercase \uXXXX (surrogate pairs
    // above U+FFFF) when ensure_ascii is set, which is the canonical escape
    // pass; the strict error handler throws on invalid UTF-8.
    return value.dump(-1, ' ', ensure_ascii, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return Err{CanonicalFailure::Unencodable};
  } catch (const std::bad_alloc&) {
    return Err{CanonicalFailure::Unencodable};
  }
}

}  // namespace

Result<std::string, CanonicalFailure> canonical_json_bytes(const Json& value) {
  if (holds_float(value)) return Err{CanonicalFailure::Unencodable};
  return dump(value, true);
}

Result<std::string, CanonicalFailure> canonical_signing_bytes(const Json& value) {
  if (!value.is_object() || !value.contains("signature")) return canonical_json_bytes(value);
  if (holds_float(value)) return Err{CanonicalFailure::Unencodable};
  // Written member by member, skipping `signature`, so that the record is
  // not copied on every signature check. The tree keeps members in byte
  // order, which is the canonical order.
  std::string out = "{";
  for (const auto& [name, member] : value.items()) {
    if (name == "signature") continue;
    auto name_text = dump(Json(name), true);
    auto member_text = dump(member, true);
    if (!name_text || !member_text) return Err{CanonicalFailure::Unencodable};
    if (out.size() > 1) out += ',';
    out += *name_text;
    out += ':';
    out += *member_text;
  }
  out += '}';
  return out;
}

Result<std::string, CanonicalFailure> domain_digest(std::string_view tag, const Json& value) {
  // {"domain":tag,"value":value} in canonical order ("domain" < "value"),
  // written around the value's own canonical bytes instead of copying it
  // into a wrapper tree.
  auto tag_text = dump(Json(std::string(tag)), true);
  auto value_text = canonical_json_bytes(value);
  if (!tag_text || !value_text) return Err{CanonicalFailure::Unencodable};
  std::string bytes = "{\"domain\":";
  bytes += *tag_text;
  bytes += ",\"value\":";
  bytes += *value_text;
  bytes += '}';
  return sha256_hex(bytes);
}

Result<std::string, CanonicalFailure> json_value_digest(const Json& value) {
  auto bytes = canonical_json_bytes(value);
  if (!bytes) return Err{bytes.error()};
  return sha256_hex(*bytes);
}

Result<std::string, CanonicalFailure> compact_json(const Json& value) { return dump(value, false); }

}  // namespace bw
