/*
 * Converts signed headers, capabilities, scope entries and file bindings to and from JSON.
 * Verification and collection share one builder per output form, with a flag that adds the rental
 * pages, so delegated_value and write_payload_compact must keep carrying the same members. Reading
 * goes through read_record_members, whose results are used by position, and one bad member or
 * element rejects the whole value.
 */
#include "app/presentation/wire_records.h"

#include "core/json/json_wipe.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/util/secret_bytes.h"

namespace bw {
namespace {

Json delegated_value(const Capabilities& c, bool with_pages) {
  Json delegated = Json::object();
  delegated["api_key"] = std::string(c.api_key.view());
  delegated["whoami"] = convert_header_to_json(c.whoami);
  delegated["rig_mine"] = convert_header_to_json(c.rig_mine);
  if (with_pages) {
    Json pages = Json::array();
    for (const Header& h : c.rental_pages) pages.push_back(convert_header_to_json(h));
    delegated["rental_pages"] = std::move(pages);
  }
  return delegated;
}

// The order of these calls is the order of the bytes in the request body, so moving a key changes
// the output. The tree form has no such dependence.
void write_payload_compact(CompactWriter& w, std::string_view challenge_id, const Capabilities& c, bool with_pages) {
  w.key("payload").begin_object();
  w.key("challenge_id").text(challenge_id);
  w.key("delegated").begin_object();
  w.key("api_key").text(c.api_key.view());
  w.key("whoami");
  write_signed_header(w, c.whoami);
  w.key("rig_mine");
  write_signed_header(w, c.rig_mine);
  if (with_pages) {
    w.key("rental_pages").begin_array();
    for (const Header& h : c.rental_pages) write_signed_header(w, h);
    w.end_array();
  }
  w.end_object();
  w.end_object();
}

std::optional<Header> read_header(const Json& value) {
  // The results follow the order of the names given here, not the order in the input: index 0 is
  // the nonce and index 1 the signature. Changing the list means changing the indexes.
  auto members = read_record_members(value, {"nonce", "signature"});
  if (!members) return std::nullopt;
  auto nonce = read_text((*members)[0]);
  auto signature = read_text((*members)[1]);
  if (!nonce || !signature) return std::nullopt;
  Header header{std::move(*nonce), SecretText(*signature)};
  // SecretText is built from a plain string, so that string still has to be wiped after the header
  // is made.
  wipe_and_release(*signature);
  return header;
}

}  // namespace

void write_signed_header(CompactWriter& writer, const Header& header) {
  // Goes through the borrowed form so that owned and borrowed headers come out with identical
  // members and order.
  write_borrowed_header(writer, header.nonce, header.signature.view());
}

void write_borrowed_header(CompactWriter& writer, std::string_view nonce, std::string_view signature) {
  writer.begin_object().key("nonce").text(nonce).key("signature").text(signature).end_object();
}

Json convert_header_to_json(const Header& header) {
  Json value = Json::object();
  value["nonce"] = header.nonce;
  value["signature"] = std::string(header.signature.view());
  return value;
}

void write_verification_capabilities(Json& object, std::string_view challenge_id, const Capabilities& capabilities) {
  // Assigning replaces a payload member already in the object; its other members stay.
  object["payload"] =
      Json{{"challenge_id", std::string(challenge_id)}, {"delegated", delegated_value(capabilities, false)}};
}

void write_verification_capabilities_compact(CompactWriter& writer, std::string_view challenge_id,
                                             const Capabilities& capabilities) {
  write_payload_compact(writer, challenge_id, capabilities, false);
}

void write_collection_capabilities(Json& object, std::string_view challenge_id, const Capabilities& capabilities) {
  object["payload"] =
      Json{{"challenge_id", std::string(challenge_id)}, {"delegated", delegated_value(capabilities, true)}};
}

void write_collection_capabilities_compact(CompactWriter& writer, std::string_view challenge_id,
                                           const Capabilities& capabilities) {
  write_payload_compact(writer, challenge_id, capabilities, true);
}

void write_collection_context_fields(Json& object, const std::vector<CollectionScopeEntry>& scope) {
  Json entries = Json::array();
  for (const CollectionScopeEntry& e : scope) {
    entries.push_back(Json{{"rig_id", e.rig_id}, {"generation", e.generation}, {"proof_id", e.proof_id}});
  }
  object["scope"] = std::move(entries);
}

std::optional<Capabilities> read_capabilities(std::string_view bytes) {
  // The strict reader allows white space around the value and nothing else.
  // The strict reader also bounds the nesting.
  auto document = parse_strict_json(bytes);
  if (!document) return std::nullopt;
  // The tree and the copies hold the key and signatures: wiped on every path.
  struct Wipe {
    // Held by reference so the destructor wipes the parsed tree itself and not a copy. The guard
    // is declared after the document and is therefore destroyed first, while the tree still
    // exists.
    Json& tree;
    ~Wipe() { wipe_json_texts(tree); }
  } wipe{*document};
  auto members = read_record_members(*document, {"api_key", "whoami", "rig_mine", "rental_pages"});
  if (!members) return std::nullopt;
  auto api_key = read_text((*members)[0]);
  auto whoami = read_header(*(*members)[1]);
  auto rig_mine = read_header(*(*members)[2]);
  const Json& pages = *(*members)[3];
  // The pages must be checked as an array before the loop, because iterating a JSON object would
  // also yield values.
  if (!api_key || !whoami || !rig_mine || !pages.is_array()) return std::nullopt;
  Capabilities out;
  out.api_key = SecretText(*api_key);
  wipe_and_release(*api_key);
  out.whoami = std::move(*whoami);
  out.rig_mine = std::move(*rig_mine);
  for (const Json& page : pages) {
    auto header = read_header(page);
    // One malformed page discards the whole result, so a caller cannot get capabilities with a
    // page silently left out.
    if (!header) return std::nullopt;
    out.rental_pages.push_back(std::move(*header));
  }
  return out;
}

std::optional<Json> convert_file_binding_to_json(const FileBinding& binding) {
  return file_binding_to_json(binding);
}

std::optional<FileBinding> decode_file_binding(const Json& value) {
  auto members = read_record_members(value, {"volume_serial", "file_index", "resolved_path"});
  if (!members) return std::nullopt;
  // The stored binding's own reader judges each member.
  const Json object{
      {"volume_serial", *(*members)[0]}, {"file_index", *(*members)[1]}, {"resolved_path", *(*members)[2]}};
  return file_binding_from_json(object);
}

std::optional<std::vector<FileBinding>> decode_file_bindings(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  // An empty array gives an empty list, which differs from the empty optional returned for a
  // non-array or a bad element.
  std::vector<FileBinding> out;
  for (const Json& element : value) {
    auto binding = decode_file_binding(element);
    if (!binding) return std::nullopt;
    out.push_back(std::move(*binding));
  }
  return out;
}

}  // namespace bw
