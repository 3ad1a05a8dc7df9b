/*
 * Converts the storage records between JSON and checked structs. The readers work from the outside
 * in: size, strict parse, exact member count, schema, then each member, and a record that fails at
 * one step is refused whole. read_layout_marker also rebuilds the expected paths from the recorded
 * data root and compares them with the recorded ones. The writers turn their bindings into JSON
 * first and then fill the object, so a failed conversion gives no partial record. A change to a
 * record's members has to be made in its reader and its writer together, because the readers count
 * members.
 */
#include "app/storage/layout_records.h"

#include <array>
#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/util/hex.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

// The order is part of the record: read_layout_marker compares the listed folders by position. The
// last entry also has a second role, since staging is placed under whichever name stands last.
constexpr std::array<std::string_view, 5> kDataFolders = {"authority", "logs", "journals", "backups", "updates"};

// The integer 1: the strict reader has already refused 1.0, and a text is
// not a number.
bool is_schema_one_value(const Json* value) {
  return value != nullptr && value->is_number_unsigned() && value->get<std::uint64_t>() == 1;
}

// An absent member and a member that is not a valid binding give the same empty result, so a
// caller can only refuse.
std::optional<FileBinding> binding_member(const Json& object, std::string_view name) {
  const Json* value = find_member(object, name);
  if (value == nullptr) return std::nullopt;
  return file_binding_from_json(*value);
}

std::optional<std::string> storage_id_member(const Json& object) {
  const std::string* text = text_member(object, "storage_id");
  if (text == nullptr || !is_storage_id(*text)) return std::nullopt;
  return *text;
}

std::optional<Json> parse_record(std::span<const std::uint8_t> bytes) {
  // The size is tested before parsing, so an oversized input is never parsed. The limit itself is
  // allowed: 16384 bytes pass, 16385 do not.
  if (bytes.empty() || bytes.size() > kStorageRecordLimit) return std::nullopt;
  return parse_strict_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// True for a direct child of exactly this name. With parent R and name "data", R/data passes,
// while R and R/data/logs do not. A name that cannot be joined counts as no match.
bool path_is_child(std::string_view path, std::string_view parent, std::string_view name) {
  auto joined = join_child_name(parent, name);
  return joined && paths_equal_by_components(path, *joined);
}

}  // namespace

bool is_storage_id(std::string_view text) { return is_lower_hex(text, 32); }

std::optional<std::vector<std::string>> layout_directory_paths(std::string_view data_root) {
  if (!is_safe_absolute_path(data_root)) return std::nullopt;
  std::vector<std::string> paths;
  for (std::string_view name : kDataFolders) {
    auto path = join_child_name(data_root, name);
    if (!path) return std::nullopt;
    paths.push_back(std::move(path).value());
  }
  // The last path is still the updates folder here, so for a data root R this gives
  // R/updates/staging as the sixth path.
  auto staging = join_child_name(paths.back(), "staging");
  if (!staging) return std::nullopt;
  paths.push_back(std::move(staging).value());
  return paths;
}

std::vector<std::string> layout_folder_names() {
  std::vector<std::string> names(kDataFolders.begin(), kDataFolders.end());
  names.push_back(names.back() + "/staging");
  return names;
}

RefusalResult<LayoutMarker> read_layout_marker(std::vector<std::uint8_t> bytes) {
  auto document = parse_record(bytes);
  // Three members in all, with schema, marker and layout each required below, leaves no room for
  // an unknown member. The nested layout object is held to its five in the same way.
  if (!document || !document->is_object() || document->size() != 3) return needs_recovery();
  if (!is_schema_one_value(find_member(*document, "schema"))) return needs_recovery();
  auto marker = binding_member(*document, "marker");
  if (!marker) return needs_recovery();
  const Json* layout = find_member(*document, "layout");
  if (layout == nullptr || !layout->is_object() || layout->size() != 5) return needs_recovery();
  if (!is_schema_one_value(find_member(*layout, "schema"))) return needs_recovery();
  auto storage_id = storage_id_member(*layout);
  if (!storage_id) return needs_recovery();
  auto canonical_root = binding_member(*layout, "canonical_root");
  auto data_root = binding_member(*layout, "data_root");
  const Json* listed = find_member(*layout, "directories");
  if (!canonical_root || !data_root || listed == nullptr || !listed->is_array()) return needs_recovery();
  std::vector<FileBinding> directories;
  for (const Json& element : *listed) {
    auto directory = file_binding_from_json(element);
    // One unreadable element refuses the whole record; skipping it would shift the later folders
    // against their expected positions.
    if (!directory) return needs_recovery();
    directories.push_back(std::move(*directory));
  }
  // The paths are checked as a chain, each from the one before. For a canonical root R, the data
  // root has to be R/data and the marker R/data/layout.json, so a record cannot mix locations.
  if (!is_safe_absolute_path(canonical_root->resolved_path)) return needs_recovery();
  if (!path_is_child(data_root->resolved_path, canonical_root->resolved_path, "data")) return needs_recovery();
  if (!path_is_child(marker->resolved_path, data_root->resolved_path, "layout.json")) return needs_recovery();
  auto expected = layout_directory_paths(data_root->resolved_path);
  // Equal sizes are needed before the loop, which indexes both lists with the same i.
  if (!expected || directories.size() != expected->size()) return needs_recovery();
  for (std::size_t i = 0; i < directories.size(); ++i) {
    // A list with the right folders in another order, such as journals before logs, is refused
    // here.
    if (!paths_equal_by_components(directories[i].resolved_path, (*expected)[i])) return needs_recovery();
  }
  // Encoded from the parsed tree, not cut out of the input, so spacing and member order in the
  // bytes read do not reach layout_bytes.
  auto layout_bytes = encode_storage_record(*layout);
  if (!layout_bytes) return needs_recovery();
  // The values follow the field order of LayoutMarker. The marker, canonical root and data root
  // share one type, so exchanging them would still compile.
  return LayoutMarker{std::move(*layout_bytes), std::move(bytes),        std::move(*marker),
                      std::move(directories),   std::move(*storage_id),  std::move(*canonical_root),
                      std::move(*data_root)};
}

// Checks the form of the record only. The two recorded paths are not compared with each other or
// with an expected location here.
RefusalResult<ImportRecord> read_import_record(std::vector<std::uint8_t> bytes) {
  auto document = parse_record(bytes);
  if (!document || !document->is_object() || document->size() != 5) return needs_recovery();
  if (!is_schema_one_value(find_member(*document, "schema"))) return needs_recovery();
  const std::string* kind = text_member(*document, "kind");
  if (kind == nullptr || *kind != kImportRecordKind) return needs_recovery();
  auto storage_id = storage_id_member(*document);
  if (!storage_id) return needs_recovery();
  auto canonical_root = binding_member(*document, "canonical_root");
  if (!canonical_root) return needs_recovery();
  auto source = binding_member(*document, "source");
  if (!source) return needs_recovery();
  return ImportRecord{std::move(bytes), std::move(*storage_id), std::move(*canonical_root), std::move(*source)};
}

// A malformed marker and a well-formed one for another storage id or source give the same empty
// result, so neither counts as a completed import.
std::optional<std::string> read_completion_marker(std::string_view bytes, std::string_view storage_id,
                                                  const FileBinding& source) {
  if (bytes.empty() || bytes.size() > kStorageRecordLimit) return std::nullopt;
  auto document = parse_strict_json(bytes);
  if (!document || !document->is_object() || document->size() != 5) return std::nullopt;
  if (!is_schema_one_value(find_member(*document, "schema"))) return std::nullopt;
  const std::string* kind = text_member(*document, "kind");
  if (kind == nullptr || *kind != kImportCompleteKind) return std::nullopt;
  const std::string* id = text_member(*document, "storage_id");
  // Equality with the expected id stands in for the form check that the other readers make.
  if (id == nullptr || *id != storage_id) return std::nullopt;
  auto recorded = binding_member(*document, "source");
  if (!recorded || !same_file_binding(*recorded, source)) return std::nullopt;
  const std::string* fingerprint = text_member(*document, "source_fingerprint");
  // Only the form of the fingerprint is checked; it is not compared with a snapshot's. The return
  // below copies it, because the pointer leads into the document, which ends with this function.
  if (fingerprint == nullptr || !is_digest_text(*fingerprint)) return std::nullopt;
  return *fingerprint;
}

// The folders are written in the order given, so they have to come in the order of
// layout_directory_paths or read_layout_marker refuses the record. The storage id is written
// without a check of its form.
std::optional<Json> layout_record_json(const FileBinding& canonical_root, const FileBinding& data_root,
                                       const std::vector<FileBinding>& directories, std::string_view storage_id) {
  auto root = file_binding_to_json(canonical_root);
  auto data = file_binding_to_json(data_root);
  if (!root || !data) return std::nullopt;
  Json listed = Json::array();
  for (const FileBinding& directory : directories) {
    auto value = file_binding_to_json(directory);
    if (!value) return std::nullopt;
    listed.push_back(std::move(*value));
  }
  Json record = Json::object();
  record["canonical_root"] = std::move(*root);
  record["data_root"] = std::move(*data);
  record["directories"] = std::move(listed);
  record["schema"] = 1;
  record["storage_id"] = std::string(storage_id);
  return record;
}

// The tree keeps its members sorted by name, so the compact writer gives
// the byte-ordered form.
std::optional<std::string> encode_storage_record(const Json& record) {
  auto text = compact_json(record);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// The layout is nested as a tree, not as encoded text, so read_layout_marker can encode it again
// by itself and get the same bytes as encoding it alone.
std::optional<std::string> encode_locator(const Json& layout, const FileBinding& marker) {
  auto binding = file_binding_to_json(marker);
  if (!binding) return std::nullopt;
  Json locator = Json::object();
  locator["layout"] = layout;
  locator["marker"] = std::move(*binding);
  locator["schema"] = 1;
  return encode_storage_record(locator);
}

// Gives the tree, not text; the caller encodes it. Unlike the import records it has no kind
// member.
std::optional<Json> authority_binding_json(const FileBinding& database, std::string_view storage_id) {
  auto binding = file_binding_to_json(database);
  if (!binding) return std::nullopt;
  Json record = Json::object();
  record["database"] = std::move(*binding);
  record["schema"] = 1;
  record["storage_id"] = std::string(storage_id);
  return record;
}

// The five members match what read_import_record counts; a sixth would make it refuse every new
// record.
std::optional<std::string> encode_import_record(const FileBinding& canonical_root, const FileBinding& source,
                                                std::string_view storage_id) {
  auto root = file_binding_to_json(canonical_root);
  auto from = file_binding_to_json(source);
  if (!root || !from) return std::nullopt;
  Json record = Json::object();
  record["canonical_root"] = std::move(*root);
  record["kind"] = std::string(kImportRecordKind);
  record["schema"] = 1;
  record["source"] = std::move(*from);
  record["storage_id"] = std::string(storage_id);
  return encode_storage_record(record);
}

// The fingerprint comes before the storage id, and both are plain text, so exchanged arguments
// compile. read_completion_marker would then give nothing, since the id no longer matches.
std::optional<std::string> encode_completion_marker(const FileBinding& source, std::string_view fingerprint,
                                                    std::string_view storage_id) {
  auto from = file_binding_to_json(source);
  if (!from) return std::nullopt;
  Json record = Json::object();
  record["kind"] = std::string(kImportCompleteKind);
  record["schema"] = 1;
  record["source"] = std::move(*from);
  record["source_fingerprint"] = std::string(fingerprint);
  record["storage_id"] = std::string(storage_id);
  return encode_storage_record(record);
}

}  // namespace bw
