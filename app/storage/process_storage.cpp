/*
 * Assembles the storage services in one heap record, or gives NeedsRecovery before building it
 * when a folder lookup or the lock directory fails.
 */
#include "app/storage/process_storage.h"

namespace bw {

ProcessStorage::ProcessStorage(LockDirectory lock_directory)
    : locks(std::move(lock_directory)),
      services{LayoutRegistry(""), &locks, kStorageLockWaitMs, &system_random(), process_environment,
               process_executable_path} {}

RefusalResult<std::unique_ptr<ProcessStorage>> open_process_storage() {
  auto registry = LayoutRegistry::for_current_user();
  auto lock_path = LockDirectory::default_path();
  if (!registry || !lock_path) return needs_recovery();
  auto locks = LockDirectory::open(*lock_path);
  if (!locks) return needs_recovery();
  // Built at its final address because `services` points at `locks`; the user's registry then
  // replaces the constructor's.
  auto storage = std::make_unique<ProcessStorage>(std::move(locks).value());
  storage->services.registry = std::move(registry).value();
  return storage;
}

}  // namespace bw
