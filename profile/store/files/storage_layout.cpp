/*
 * Turns three JSON texts into records and holds them against each other and against the open
 * files. The locator and layout.json share one parser, because the locator embeds the same layout
 * record that layout.json holds. verify_storage_layout rechecks the files, fetches the registry
 * value and passes its bytes to verify_storage_layout_value. That function works outward from the
 * parsed locator: paths first, then layout.json, then the authority binding, so each later
 * comparison can rely on locator fields already settled. The result is the nonce store binding
 * built for the agreed storage id.
 */
#include "profile/store/files/storage_layout.h"

#include <utility>
#include <vector>

#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "platform/paths/path_rules.h"
#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_store_binding_checks.h"
#include "profile/store/files/bound_file_reads.h"

namespace bw {
namespace {

// The order carries meaning. layout_folder_paths joins the first five names to the data root and
// the sixth to the fifth, and the check compares a record's directories with the result index by
// index. Entry 0 is also taken as the folder of the nonce store.
constexpr std::array<std::string_view, 6> kLayoutFolders = {"authority", "logs",    "journals",
                                                            "backups",   "updates", "staging"};

std::optional<FileBinding> read_file_binding_member(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return file_binding_from_json(*value);
}

// One unreadable element fails the whole array. An empty array gives an empty list, which the
// check refuses later when it compares the folder count.
std::optional<std::vector<FileBinding>> read_binding_array(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<FileBinding> bindings;
  bindings.reserve(value->size());
  for (const Json& element : *value) {
    auto binding = file_binding_from_json(element);
    if (!binding) return std::nullopt;
    bindings.push_back(std::move(*binding));
  }
  return bindings;
}

std::optional<AdmittedLayoutRecord> layout_record_from_json(const Json& value) {
  // The indexes used below follow this list of names, not the order in the text, so a name added
  // or moved here must be matched in the reads.
  auto members = read_record_members(value, {"schema", "storage_id", "canonical_root", "data_root", "directories"});
  if (!members) return std::nullopt;
  auto schema = read_u32((*members)[0]);
  auto storage_id = read_text((*members)[1]);
  auto canonical_root = read_file_binding_member((*members)[2]);
  auto data_root = read_file_binding_member((*members)[3]);
  auto directories = read_binding_array((*members)[4]);
  if (!schema || !storage_id || !canonical_root || !data_root || !directories) return std::nullopt;
  return AdmittedLayoutRecord{*schema, std::move(*storage_id), std::move(*canonical_root), std::move(*data_root),
                              std::move(*directories)};
}

std::optional<Json> parse_record_text(std::string_view text) { return parse_strict_json(text); }

// Bindings compare by identity and by path components, so layout.json may
// spell a path differently from the locator (a repeated or trailing
// separator) yet name the same folders.
bool same_layout_record(const AdmittedLayoutRecord& a, const AdmittedLayoutRecord& b) {
  if (a.schema != b.schema || a.storage_id != b.storage_id || !same_file_binding(a.canonical_root, b.canonical_root) ||
      !same_file_binding(a.data_root, b.data_root) || a.directories.size() != b.directories.size()) {
    return false;
  }
  // Directories are compared by position, so the same folders listed in another order make the
  // records differ.
  for (std::size_t i = 0; i < a.directories.size(); ++i) {
    if (!same_file_binding(a.directories[i], b.directories[i])) return false;
  }
  return true;
}

// Taking the second path as an optional lets callers pass the result of join directly: a path that
// cannot be joined counts as a mismatch.
bool same_path(std::string_view a, const std::optional<std::string>& b) {
  return b.has_value() && paths_equal_by_components(a, *b);
}

std::optional<std::string> join(std::string_view directory, std::string_view name) {
  auto joined = join_child_name(directory, name);
  if (!joined) return std::nullopt;
  return std::move(joined).value();
}

// The view borrows the bytes, so the buffer must stay alive until parsing has finished.
std::string_view as_text(const SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<AdmittedLayoutRecord> read_admitted_layout_record(std::string_view text) {
  auto value = parse_record_text(text);
  if (!value) return std::nullopt;
  return layout_record_from_json(*value);
}

std::optional<AdmittedLocator> read_admitted_locator(std::string_view text) {
  auto value = parse_record_text(text);
  if (!value) return std::nullopt;
  auto members = read_record_members(*value, {"schema", "layout", "marker"});
  if (!members) return std::nullopt;
  auto schema = read_u32((*members)[0]);
  auto layout = layout_record_from_json(*(*members)[1]);
  auto marker = read_file_binding_member((*members)[2]);
  if (!schema || !layout || !marker) return std::nullopt;
  return AdmittedLocator{*schema, std::move(*layout), std::move(*marker)};
}

std::optional<AuthorityBinding> read_authority_binding(std::string_view text) {
  auto value = parse_record_text(text);
  if (!value) return std::nullopt;
  auto members = read_record_members(*value, {"schema", "storage_id", "database"});
  if (!members) return std::nullopt;
  auto schema = read_u32((*members)[0]);
  auto storage_id = read_text((*members)[1]);
  auto database = read_file_binding_member((*members)[2]);
  if (!schema || !storage_id || !database) return std::nullopt;
  // The struct keeps the database before the storage id, while the record names them the other way
  // round, hence the swapped arguments.
  return AuthorityBinding{*schema, std::move(*database), std::move(*storage_id)};
}

std::optional<std::array<std::string, 6>> layout_folder_paths(std::string_view data_root) {
  if (!is_safe_absolute_path(data_root)) return std::nullopt;
  std::array<std::string, 6> paths;
  for (std::size_t i = 0; i < 5; ++i) {
    auto path = join(data_root, kLayoutFolders[i]);
    if (!path) return std::nullopt;
    paths[i] = std::move(*path);
  }
  // Staging hangs from paths[4], the updates folder, and not from the data root, so this join must
  // come after the loop has filled that entry.
  auto staging = join(paths[4], kLayoutFolders[5]);
  if (!staging) return std::nullopt;
  paths[5] = std::move(*staging);
  return paths;
}

StorageResult<NonceStoreBinding> verify_storage_layout(const LayoutRegistry& registry, const StorageLock& lock,
                                                     const StorageLayoutFiles& files) {
  // The held files are rechecked before the registry is read, so a file that no longer matches
  // ends the check early.
  for (BoundFile* file : {&files.nonce_store, &files.layout, &files.authority_binding}) {
    if (auto checked = recheck_bound_file(*file); !checked) return storage_invalid();
  }
  // Two cases end here alike: the read failed, or it succeeded and there is no value. The span
  // passed on below points into this local, which lives until the call returns.
  auto value = read_layout_registry_value(registry, lock);
  if (!value || !value->has_value()) return storage_invalid();
  return verify_storage_layout_value(std::span<const std::uint8_t>(**value), files);
}

StorageResult<NonceStoreBinding> verify_storage_layout_value(
    const std::optional<std::span<const std::uint8_t>>& value, const StorageLayoutFiles& files) {
  // The size is refused before a byte of the value is parsed.
  if (!value || value->empty() || value->size() > kLayoutRecordLimit) return storage_invalid();
  auto locator =
      read_admitted_locator(std::string_view(reinterpret_cast<const char*>(value->data()), value->size()));
  if (!locator) return storage_invalid();
  const AdmittedLayoutRecord& layout = locator->layout;

  auto folders = layout_folder_paths(layout.data_root.resolved_path);
  if (!folders) return storage_invalid();

  if (locator->schema != 1 || layout.schema != 1) return storage_invalid();
  // The data root has one permitted place: the folder named data directly inside the canonical
  // root.
  if (!same_path(layout.data_root.resolved_path, join(layout.canonical_root.resolved_path, "data")))
    return storage_invalid();
  if (!same_path(locator->marker.resolved_path, join(layout.data_root.resolved_path, kLayoutFileName))) {
    return storage_invalid();
  }
  // The path test above shows that the marker names the right place; this one ties it to the
  // layout file that the caller actually holds open.
  if (!same_file_binding(locator->marker, file_binding_of(files.layout))) return storage_invalid();

  // The count must be checked before the loop, which indexes the record's directories by the six
  // expected folders.
  if (layout.directories.size() != folders->size()) return storage_invalid();
  for (std::size_t i = 0; i < folders->size(); ++i) {
    if (!paths_equal_by_components(layout.directories[i].resolved_path, (*folders)[i])) return storage_invalid();
  }

  const std::string& authority = (*folders)[0];
  if (!same_path(files.nonce_store.path(), join(authority, kNonceStoreFileName)) ||
      !same_path(files.authority_binding.path(), join(authority, kAuthorityBindingFileName))) {
    return storage_invalid();
  }

  // The content is read through the file already bound, so it belongs to the same file whose
  // binding was just compared with the marker.
  auto layout_bytes = read_file_up_to_limit(files.layout, kLayoutRecordLimit);
  if (!layout_bytes) return storage_invalid();
  auto stored_layout = read_admitted_layout_record(as_text(*layout_bytes));
  // The stored schema needs no test of its own: it must equal the locator's layout schema, which
  // is known to be 1 by now.
  if (!stored_layout || !same_layout_record(*stored_layout, layout)) return storage_invalid();

  auto binding_bytes = read_file_up_to_limit(files.authority_binding, kLayoutRecordLimit);
  if (!binding_bytes) return storage_invalid();
  auto binding = read_authority_binding(as_text(*binding_bytes));
  // The storage id links this record to the layout and the database binding links it to the open
  // nonce store, which closes the chain between the three files.
  if (!binding || binding->schema != 1 || binding->storage_id != layout.storage_id ||
      !same_file_binding(binding->database, file_binding_of(files.nonce_store))) {
    return storage_invalid();
  }

  BW_TRY_AS(storage_error, auto registration, make_nonce_store_binding(layout.storage_id, files.nonce_store));
  return registration;
}

}  // namespace bw
