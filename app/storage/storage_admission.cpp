/*
 * Turns the executable's path into an admitted layout. The environment and the executable path are
 * read first; the executable's folder is then bound, and the profile, nonce store and backup paths
 * are derived from it. The import record is read into the layout before canonical storage is
 * opened on it. Later, the command for the first profile is chosen from the state collected there.
 */
#include "app/storage/storage_admission.h"

#include <utility>

#include "app/storage/canonical_storage.h"
#include "app/storage/storage_io.h"
#include "app/storage/storage_paths.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

// Adds one name at a time; a single name that cannot be joined makes the whole result empty, never
// a shorter path.
std::optional<std::string> join_names(std::string_view folder, std::initializer_list<std::string_view> names) {
  std::string path(folder);
  for (std::string_view name : names) {
    auto joined = join_child_name(path, name);
    if (!joined) return std::nullopt;
    path = std::move(joined).value();
  }
  return path;
}

// An expected path that could not be built matches nothing, so a failed join cannot admit a
// profile path.
bool same_path(std::string_view path, const std::optional<std::string>& expected) {
  return expected.has_value() && paths_equal_by_components(path, *expected);
}

// Only a file that is not found counts as having no import record; any other open failure needs
// recovery. The record must also name this application folder. Both layout fields are set at the
// end, so they are filled together or not at all.
RefusalStatus read_import_record_file(AdmittedLayout& layout) {
  auto path = join_child_name(layout.application_folder.final_path(), kImportRecordName);
  if (!path) return needs_recovery();
  auto file = open_file_exclusive_read(*path);
  if (!file) {
    if (file.error() == PlatformError::NotFound) return Unit{};
    return needs_recovery();
  }
  BW_TRY(auto bytes, read_held_record(*file));
  BW_TRY(auto record, read_import_record(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  if (!same_as_binding(layout.application_folder, record.canonical_root)) return needs_recovery();
  layout.import_record_file = std::move(file).value();
  layout.import_record = std::move(record);
  return Unit{};
}

}  // namespace

// A marker with finished creation always opens. Otherwise a profile is created when there is no
// earlier location, or when its import is complete and its record is present. An earlier location
// whose import is not complete gives OpenProfile.
FirstProfileCommand first_profile_command(const AdmittedLayout& layout) {
  if (layout.marker && !layout.creation_unfinished) return FirstProfileCommand::OpenProfile;
  if (!layout.earlier_location) return FirstProfileCommand::CreateProfile;
  if (layout.import_complete) {
    return layout.import_record ? FirstProfileCommand::CreateProfile : FirstProfileCommand::OpenProfile;
  }
  return FirstProfileCommand::OpenProfile;
}

StorageAdmission admit_app_storage(const std::optional<std::string>& profile_path,
                                   const StorageServices& services) {
  if (!services.environment || !services.executable_path) return needs_recovery();
  if (services.environment(kOverrideVariable)) return refusal(RefusalKind::Refused, kOverrideRefusedText);
  std::vector<std::string> candidates;
  for (std::string_view variable : {std::string_view("LOCALAPPDATA"), std::string_view("XDG_DATA_HOME")}) {
    if (auto value = services.environment(variable)) candidates.push_back(earlier_location_candidate(*value));
  }
  auto executable = services.executable_path();
  if (!executable) return needs_recovery();
  return resolve_canonical_layout(*executable, profile_path, std::move(candidates), services);
}

StorageAdmission resolve_canonical_layout(std::string_view executable_path,
                                          const std::optional<std::string>& profile_path,
                                          std::vector<std::string> candidates, const StorageServices& services) {
  if (!is_safe_absolute_path(executable_path)) return needs_recovery();
  auto parent = parent_path(executable_path);
  if (!parent || !last_path_name(executable_path)) return needs_recovery();
  if (is_update_staging_path(*parent)) return refusal(RefusalKind::UpdateStaging, kStagingUnresolvedText);
  BW_TRY_STATUS(require_plain_directory(*parent));
  auto application_folder = bind_directory_path(*parent);
  if (!application_folder) return needs_recovery();
  const std::string root = application_folder->final_path();
  // The staging test is repeated on the bound folder's final path, which can differ from the path
  // the program was started by.
  if (is_update_staging_path(root)) return refusal(RefusalKind::UpdateStaging, kStagingResolvedText);

  auto profile_folder = join_names(root, {"data", "profile"});
  auto nonce_store = join_names(root, {"data", "authority", "provider-nonce.sqlite3"});
  auto backups = join_names(root, {"data", "backups"});
  if (!profile_folder || !nonce_store || !backups) return needs_recovery();
  // The given path may be spelled from the started or the final folder; the layout keeps the final
  // one either way.
  if (profile_path && !same_path(*profile_path, profile_folder) &&
      !same_path(*profile_path, join_names(*parent, {"data", "profile"}))) {
    return refusal(RefusalKind::Refused, kProfileOutsideText);
  }

  AdmittedLayout layout;
  layout.application_folder = std::move(application_folder).value();
  layout.profile_folder = std::move(*profile_folder);
  layout.nonce_store_path = std::move(*nonce_store);
  layout.backups_folder = std::move(*backups);
  layout.candidates = std::move(candidates);
  BW_TRY_STATUS(read_import_record_file(layout));
  BW_TRY_STATUS(open_canonical_storage(layout, services));
  return layout;
}

}  // namespace bw
