/*
 * Writes the outcome of storage admission into the window: a refusal sets the status line and the
 * recovery flags, an admission fills in the folder and file paths. Both functions only write to
 * the model they are given, and a field whose source value is absent may keep its earlier text.
 */
#include "desktop/startup/storage_start.h"

#include <QString>

#include <filesystem>
#include <string>

#include "desktop/startup/startup_texts.h"
#include "desktop/texts/qt_text.h"

namespace bw {
namespace {

// Gives an empty string for a bare name: "/srv/data/profile" yields "/srv/data", but "profile"
// yields "".
std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

}  // namespace

void show_storage_refusal(WindowModel& window, const StorageRefusalView& refusal) {
  std::string text = refusal.message;
  if (refusal.needs_recovery) text += kNeedsRecoverySuffix;
  window.shell().set_status_text(text_of(text));
  window.settings().set_migration_needed(refusal.refused);
  window.settings().set_profile_needs_attention(refusal.needs_recovery);
  // Set on every refusal, whatever the two flags above say.
  window.settings().set_storage_recovery_only(true);
  // Launching the other application only makes sense when the refusal names it.
  window.settings().set_canonical_launch_available(refusal.application_folder.has_value());
  if (refusal.application_folder) {
    const std::filesystem::path data = std::filesystem::path(*refusal.application_folder) / "data";
    window.settings().set_data_folder_text(text_of(data.string()));
    window.settings().set_profile_folder_text(text_of((data / "profile").string()));
  }
}

void show_admitted_storage(WindowModel& window, const AdmittedStorageView& layout) {
  window.settings().set_migration_needed(layout.copy_import_mode);
  window.settings().set_profile_folder_text(text_of(layout.profile_folder));
  const std::string parent = parent_of(layout.profile_folder);
  // With no parent the data folder text stays as it was, while the backup folder below is still
  // written, as empty text, unless an earlier location is given.
  if (!parent.empty()) window.settings().set_data_folder_text(text_of(parent));
  window.settings().set_backup_parent_folder_text(
      text_of(layout.earlier_location ? *layout.earlier_location : parent));
  window.settings().set_request_counter_file_text(text_of(layout.nonce_store_path));
}

}  // namespace bw
