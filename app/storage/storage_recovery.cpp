/*
 * Hands over from this copy of the application to the one that owns the storage. Admission is run
 * again to confirm the refusal, then the owning folder and its executable are bound and held,
 * rechecked and started. Any step that fails returns before the start.
 */
#include "app/storage/storage_recovery.h"

#include "app/storage/storage_admission.h"
#include "platform/paths/path_rules.h"
#include "platform/process/owned_executable.h"

namespace bw {

RefusalStatus recover_app_storage(std::string_view application_folder, const StorageServices& services) {
  {
    auto admission = admit_app_storage(std::nullopt, services);
    if (admission) return needs_recovery();
    // The earlier refusal may be out of date, so this fresh one must name the same folder. If
    // admission succeeds, this copy is not locked out and there is nothing to hand over.
    const StorageRefusal& refused = admission.error();
    if (refused.kind != RefusalKind::CanonicalElsewhere || !refused.application_folder ||
        !paths_equal_by_components(*refused.application_folder, application_folder)) {
      return needs_recovery();
    }
  }
  auto folder = bind_directory_path(application_folder);
  if (!folder) return needs_recovery();
  if (!services.executable_path) return needs_recovery();
  auto executable = services.executable_path();
  if (!executable) return needs_recovery();
  auto name = last_path_name(*executable);
  if (!name) return needs_recovery();
  // Only the file name comes from the running executable: "/a/app" with owning folder "/b" gives
  // "/b/app".
  auto target_path = join_child_name(application_folder, *name);
  if (!target_path) return needs_recovery();
  auto target = open_file_exclusive_read(*target_path);
  if (!target) return needs_recovery();
  return start_held_application(*folder, *target);
}

RefusalStatus start_held_application(BoundDirectory& folder, BoundFile& target) {
  if (!recheck_bound_directory(folder) || !recheck_bound_file(target)) return needs_recovery();
  if (!start_owned_executable(target, folder)) return needs_recovery();
  return Unit{};
}

}  // namespace bw
