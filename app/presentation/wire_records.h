#pragma once
// The small records carried inside signed requests and marker files: the
// pre-signed marketplace request headers and the delegated read
// capabilities, the collection scope entries, and the JSON form of a file
// binding. Each is written as a value tree (members sorted, for canonical
// JSON and marker files) and in compact form (declaration order, for request
// bodies). Readers take the object form (any member order) or the array form
// (declaration order) and refuse unknown, repeated and missing members.
//
// The value trees of capabilities hold the API key and signatures in plain
// JSON strings: callers wipe them (core/json/json_wipe.h) once signed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "core/protocol/capabilities.h"
#include "platform/files/file_binding.h"

namespace bw {

struct CollectionScopeEntry {
  std::string rig_id;
  std::uint64_t generation = 0;
  std::string proof_id;
};

void write_signed_header(CompactWriter& writer, const Header& header);
void write_borrowed_header(CompactWriter& writer, std::string_view nonce, std::string_view signature);
Json convert_header_to_json(const Header& header);

// Member `payload` = {challenge_id, delegated = {api_key, whoami, rig_mine}}.
void write_verification_capabilities(Json& object, std::string_view challenge_id, const Capabilities& capabilities);
void write_verification_capabilities_compact(CompactWriter& writer, std::string_view challenge_id,
                                             const Capabilities& capabilities);
// The same with `rental_pages` in `delegated`, present also when empty.
void write_collection_capabilities(Json& object, std::string_view challenge_id, const Capabilities& capabilities);
void write_collection_capabilities_compact(CompactWriter& writer, std::string_view challenge_id,
                                           const Capabilities& capabilities);
// Member `scope` = [{rig_id, generation, proof_id}, ...] in list order.
void write_collection_context_fields(Json& object, const std::vector<CollectionScopeEntry>& scope);

// One whole document holding one Capabilities: strict JSON, only white
// space after it, nesting bounded.
std::optional<Capabilities> read_capabilities(std::string_view bytes);

// Nothing for a path that is not valid UTF-8.
std::optional<Json> convert_file_binding_to_json(const FileBinding& binding);
// Object or array form; the members' rules are those of the stored binding.
std::optional<FileBinding> decode_file_binding(const Json& value);
std::optional<std::vector<FileBinding>> decode_file_bindings(const Json& value);

}  // namespace bw
