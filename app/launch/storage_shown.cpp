/*
 * Translates storage admission results, a refusal or an admitted layout, into plain view structs.
 * The copy-import decision is a function of its own, which the admitted view reuses.
 */
#include "app/launch/storage_shown.h"

namespace bw {

StorageRefusalView storage_refusal_view(const StorageRefusal& refusal) {
  StorageRefusalView view;
  view.message = refusal.message;
  view.refused = refusal.kind == RefusalKind::Refused;
  // For any other refusal kind both flags stay false.
  view.needs_recovery = refusal.kind == RefusalKind::NeedsRecovery;
  view.application_folder = refusal.application_folder;
  return view;
}

bool copy_import_mode(const AdmittedLayout& layout) {
  if (!layout.earlier_location) return false;
  // With an earlier location, the mode ends only when the import is complete and its record is
  // present; a complete import without a record still gives true.
  return !(layout.import_complete && layout.import_record);
}

AdmittedStorageView admitted_storage_view(const AdmittedLayout& layout) {
  AdmittedStorageView view;
  view.profile_folder = layout.profile_folder;
  view.nonce_store_path = layout.nonce_store_path;
  if (layout.earlier_location) view.earlier_location = layout.earlier_location->final_path();
  view.copy_import_mode = copy_import_mode(layout);
  return view;
}

}  // namespace bw
