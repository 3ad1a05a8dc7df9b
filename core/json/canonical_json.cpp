#include "core/json/canonical_json.h"

#include <memory>
#include <new>
#include <vector>

#include "core/json/strict_json.h"
#include "core/util/secret_bytes.h"

#include "core/util/sha.h"

namespace bw {
namespace {

// Iterative so that a deep tree built in code cannot exhaust the stack. The
// serializer recurses once per level, so a tree deeper than any text the
// strict reader accepts is refused before it is written; `enclosing` counts
// the containers the caller writes around the value.
bool is_encodable_tree(const Json& root, bool allow_float, std::size_t enclosing) {
  struct Pending {
    const Json* value;
    std::size_t depth;  // containers around `value`
  };
  std::vector<Pending> pending{{&root, enclosing}};
  while (!pending.empty()) {
    const Pending item = pending.back();
    pending.pop_back();
    switch (item.value->type()) {
      case Json::value_t::number_float:
        if (!allow_float) return false;
        break;
      case Json::value_t::array:
      case Json::value_t::object:
        if (item.depth + 1 > kMaxJsonDepth) return false;
        for (const auto& child : *item.value) pending.push_back({&child, item.depth + 1});
        break;
      default:
        break;
    }
  }
  return true;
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

// nlohmann's serializer writing straight into wiping storage.
class SecretTextOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit SecretTextOutput(SecretText& out) : out_(out) {}
  void write_character(char c) override { out_.append(std::string_view(&c, 1)); }
  void write_characters(const char* s, std::size_t length) override {
    out_.append(std::string_view(s, length));
  }

 private:
  SecretText& out_;
};

bool dump_into(const Json& value, bool ensure_ascii, SecretText& out) {
  using Serializer = nlohmann::detail::serializer<Json>;
  // The serializer's scratch buffers hold pieces of the texts it writes; it
  // lives in storage that is wiped once it is gone.
  alignas(Serializer) unsigned char storage[sizeof(Serializer)];
  bool ok = true;
  Serializer* serializer = nullptr;
  try {
    serializer = new (storage)
        Serializer(std::make_shared<SecretTextOutput>(out), ' ', Json::error_handler_t::strict);
    serializer->dump(value, false, ensure_ascii, 0);
  } catch (const Json::exception&) {
    ok = false;
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (serializer != nullptr) serializer->~Serializer();
  secure_wipe(storage, sizeof storage);
  return ok;
}

}  // namespace

Result<std::string, CanonicalFailure> canonical_json_bytes(const Json& value) {
  if (!is_encodable_tree(value, false, 0)) return Err{CanonicalFailure::Unencodable};
  return dump(value, true);
}

Result<std::string, CanonicalFailure> canonical_signing_bytes(const Json& value) {
  if (!value.is_object() || !value.contains("signature")) return canonical_json_bytes(value);
  if (!is_encodable_tree(value, false, 0)) return Err{CanonicalFailure::Unencodable};
  // Written member by member, skipping `signature`, so that the record is
  // not copied on every signature check. The tree keeps members in byte
  // order, which is the canonical order.
  // One serializer appends every piece to the output, so that a large
  // member is not written into a string of its own and copied again.
  std::string out = "{";
  try {
    nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                  Json::error_handler_t::strict);
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
      if (name == "signature") continue;
      if (out.size() > 1) out += ',';
      serializer.dump(Json(name), false, true, 0);
      out += ':';
      serializer.dump(member, false, true, 0);
    }
  } catch (const Json::exception&) {
    return Err{CanonicalFailure::Unencodable};
  } catch (const std::bad_alloc&) {
    return Err{CanonicalFailure::Unencodable};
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
  BW_TRY(auto bytes, canonical_json_bytes(value));
  return sha256_hex(bytes);
}

Result<std::string, CanonicalFailure> compact_json(const Json& value) {
  if (!is_encodable_tree(value, true, 0)) return Err{CanonicalFailure::Unencodable};
  return dump(value, false);
}

bool append_canonical_json(const Json& value, SecretText& out, std::size_t enclosing_depth) {
  if (!is_encodable_tree(value, false, enclosing_depth)) return false;
  return dump_into(value, true, out);
}

bool append_compact_json(const Json& value, SecretText& out, std::size_t enclosing_depth) {
  if (!is_encodable_tree(value, true, enclosing_depth)) return false;
  return dump_into(value, false, out);
}

}  // namespace bw
