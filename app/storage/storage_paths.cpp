/*
 * Judges and binds the folders that storage lives in, and recognises what a stopped creation left
 * behind. Paths are first checked without following links, then bound, and ownership and content
 * are judged through the bound folder, so a swapped path cannot change the answer. A data folder
 * without a layout value is either looked at only, or closed to others and taken over; in both
 * cases entries outside the layout refuse. Failures become refusals, and where an entry is to
 * blame the refusal can name it for the owner.
 */
#include "app/storage/storage_paths.h"

#include "app/storage/layout_records.h"
#include "app/storage/storage_io.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "platform/files/directory_creation.h"
#include "platform/files/path_kind.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

// Only `text` is folded, so `lower` must already be lower case: "Data" matches "data", but a
// `lower` of "Data" would match nothing. Folding covers ASCII letters alone and does not depend on
// the locale.
bool equals_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

RefusalStatus require_plain_directory(std::string_view path) {
  // The kind is read without following a link, so a link that leads to a folder is refused too.
  auto kind = read_path_kind_no_follow(path);
  if (!kind || *kind != PathKind::Directory) return needs_recovery();
  return Unit{};
}

RefusalResult<bool> probe_path_exists(std::string_view path) {
  auto kind = read_path_kind_no_follow(path);
  if (kind) return true;
  // Only NotFound counts as absent. If a path that cannot be examined passed for a missing one,
  // the search for earlier data could overlook a location that is there.
  if (kind.error() == PlatformError::NotFound) return false;
  return needs_recovery();
}

RefusalResult<BoundDirectory> bind_own_directory(std::string_view path) {
  BW_TRY_STATUS(require_plain_directory(path));
  auto bound = bind_directory_path(path);
  if (!bound) return needs_recovery();
  // Looked at through the held folder, so the folder judged is the one bound.
  auto own = is_own_directory(bound->handle());
  if (!own || !*own) return needs_recovery();
  return std::move(bound).value();
}

RefusalResult<BoundDirectory> take_over_fresh_data_folder(std::string_view path,
                                                          std::optional<std::uint32_t>& closed_from) {
  // Cleared first, so a value left from an earlier call cannot survive an early refusal.
  closed_from.reset();
  BW_TRY(auto bound, bind_own_directory(path));
  auto closed = close_directory_to_others(bound.handle());
  if (!closed) return needs_recovery();
  // Set before the search for foreign entries, so the caller learns of the mode change even when a
  // later step refuses.
  if (*closed) closed_from = static_cast<std::uint32_t>(**closed);
  auto foreign = find_foreign_entry(bound.handle(), layout_folder_names(), {"layout.json"});
  if (!foreign) return needs_recovery();
  if (*foreign) {
    // The mode change wins over the entry in the message: the owner reads which mode the folder
    // had and that it is now 0700, while the entry found stays unnamed.
    if (closed_from) return Err{data_folder_closed_needs_recovery(bound.final_path(), *closed_from)};
    return Err{foreign_entry_needs_recovery(bound.final_path(), **foreign)};
  }
  return bound;
}

RefusalResult<BoundDirectory> bind_fresh_data_folder(std::string_view path, const BoundDirectory& application_folder) {
  // Looked at through the held folder, so the folder judged is the one bound.
  BW_TRY(auto&& bound, bind_own_directory(path));
  auto foreign = find_foreign_entry(bound.handle(), layout_folder_names(), {"layout.json"});
  if (!foreign) return needs_recovery();
  if (*foreign) return Err{foreign_entry_needs_recovery(bound.final_path(), **foreign)};
  // The storage id is dropped here. Only the refusal matters: a layout.json that is not the record
  // of this very tree must stop a fresh start.
  BW_TRY_STATUS(read_stale_layout_record(application_folder, bound));
  return std::move(bound);
}

// Rebuilds the record from the live folders and compares it with the file. The storage id is the
// one value taken from the file itself; the folder identities come from what is bound now, so a
// layout.json copied from another tree does not match.
RefusalResult<std::optional<std::string>> read_stale_layout_record(const BoundDirectory& application_folder,
                                                                   const BoundDirectory& data_folder) {
  const std::string folder = data_folder.final_path();
  auto path = join_child_name(folder, "layout.json");
  if (!path) return needs_recovery();
  auto file = open_file_exclusive_read(*path);
  // Only a missing file means none. One that cannot be opened, read or parsed is reported as
  // foreign, so the owner is told which file to move.
  if (!file && file.error() == PlatformError::NotFound) return std::optional<std::string>{};
  const auto not_ours = [&] { return Err{foreign_entry_needs_recovery(folder, "layout.json")}; };
  if (!file) return not_ours();
  auto bytes = read_held_record(*file);
  if (!bytes) return not_ours();
  auto parsed = parse_strict_json(*bytes);
  const std::string* id = parsed && parsed->is_object() ? text_member(*parsed, "storage_id") : nullptr;
  if (id == nullptr || !is_storage_id(*id)) return not_ours();
  // The record of exactly this tree, as the creation writes it, is the
  // proof that this installation's creation wrote it.
  std::vector<FileBinding> directories;
  for (const std::string& directory : list_data_subdirectories(folder)) {
    // Each layout folder must be there to be bound, in layout order. A tree with one missing
    // refuses, since its record could not be rebuilt.
    auto bound = bind_directory_path(directory);
    if (!bound) return not_ours();
    directories.push_back(bound->binding());
  }
  auto expected = layout_record_json(application_folder.binding(), data_folder.binding(), directories, *id);
  if (!expected) return not_ours();
  auto expected_bytes = encode_storage_record(*expected);
  // Bytes are compared, not JSON values: the same members in another order or with an extra space
  // refuse.
  if (!expected_bytes || *expected_bytes != *bytes) return not_ours();
  return std::optional<std::string>{*id};
}

// Adds a separator only where one is needed, so "/srv" and "/srv/" give the same path. An empty
// value gets none, which leaves a relative path that probe_path_exists refuses.
std::string earlier_location_candidate(std::string_view value) {
  std::string path(value);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append("Velmorant/Brackenway");
  return path;
}

RefusalResult<std::optional<BoundDirectory>> find_earlier_data_location(
    const std::vector<std::string>& candidates) {
  std::vector<BoundDirectory> found;
  for (const std::string& candidate : candidates) {
    BW_TRY(auto exists, probe_path_exists(candidate));
    if (!exists) continue;
    BW_TRY_STATUS(require_plain_directory(candidate));
    auto bound = bind_directory_path(candidate);
    if (!bound) return needs_recovery();
    bool seen = false;
    for (const BoundDirectory& earlier : found) {
      // Identity decides, not the path. Two candidates that both reach volume 8, index 42 count
      // once; volume 8, index 42 and volume 9, index 42 are two folders and end in Refused.
      seen = seen || (earlier.volume_serial() == bound->volume_serial() && earlier.file_index() == bound->file_index());
    }
    if (!seen) found.push_back(std::move(bound).value());
  }
  if (found.empty()) return std::optional<BoundDirectory>{};
  if (found.size() > 1) return refusal(RefusalKind::Refused, kSeveralEarlierLocationsText);
  return std::optional<BoundDirectory>{std::move(found.front())};
}

// An unsafe folder path gives an empty list and no error, so a caller that needs the full set
// checks the count, as ensure_layout_directories does.
std::vector<std::string> list_data_subdirectories(std::string_view folder) {
  auto paths = layout_directory_paths(folder);
  if (!paths) return {};
  return std::move(*paths);
}

// `made` grows as folders are created, so after a refusal halfway the caller still has the entries
// to take away. The bound folders are returned in layout order.
RefusalResult<std::vector<BoundDirectory>> ensure_layout_directories(std::string_view folder,
                                                                     std::vector<MadeEntry>& made) {
  const std::vector<std::string> paths = list_data_subdirectories(folder);
  if (paths.size() != kLayoutDirectoryCount) return needs_recovery();
  std::vector<BoundDirectory> bound;
  for (const std::string& path : paths) {
    // One level at a time (updates comes before staging), so that what this
    // call made is known and can be taken away again.
    if (auto created = create_new_directory(path); created) {
      if (auto noted = note_made_entry(path)) made.push_back(std::move(*noted));
    } else if (created.error() == PlatformError::NoSpace) {
      const auto parent = parent_path(path);
      if (!parent) return needs_recovery();
      return disk_full_in(*parent);
    } else if (created.error() != PlatformError::AlreadyExists) {
      return refusal(RefusalKind::NotWritable, kNotWritableText);
    }
    // One already there (a creation that stopped, or anything put in a
    // folder taken over) is taken only as a plain folder of this user's.
    BW_TRY(auto directory, bind_own_directory(path));
    bound.push_back(std::move(directory));
  }
  return bound;
}

// For "/opt/DATA//updates/staging/app" the components are "/", "opt", "DATA", "updates", "staging"
// and "app", and the match is found at index 2. With "." between data and updates there is no
// match, because the three must be adjacent.
bool is_update_staging_path(std::string_view path) {
  // Components as written: the root is one, "." and ".." count, repeated
  // separators make none.
  std::vector<std::string_view> components;
  std::size_t start = 0;
  if (!path.empty() && path.front() == '/') {
    components.push_back("/");
    start = 1;
  }
  // `start` may equal the size after a trailing separator; the search then finds nothing, no
  // component is added and the loop ends.
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const std::size_t stop = end == std::string_view::npos ? path.size() : end;
    if (stop > start) components.push_back(path.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Written as i + 2 < size because size - 2 would wrap round for fewer than two components.
  for (std::size_t i = 0; i + 2 < components.size(); ++i) {
    if (equals_folded(components[i], "data") && equals_folded(components[i + 1], "updates") &&
        equals_folded(components[i + 2], "staging")) {
      return true;
    }
  }
  return false;
}

// The bound test comes first, so an unbound folder matches nothing and its binding is not asked
// for.
bool same_as_binding(const BoundDirectory& directory, const FileBinding& binding) {
  return directory.bound() && same_file_binding(directory.binding(), binding);
}

bool same_as_binding(const BoundFile& file, const FileBinding& binding) {
  return file.bound() && same_file_binding(file_binding_of(file), binding);
}

}  // namespace bw
