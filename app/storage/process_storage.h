#pragma once
// The storage services of the running program: the user's layout value and
// lock directory, the process environment and the executable's path.

#include <memory>

#include "app/storage/storage_refusal.h"
#include "app/storage/storage_services.h"
#include "platform/locks/named_mutex.h"

namespace bw {

struct ProcessStorage {
  explicit ProcessStorage(LockDirectory lock_directory);
  ProcessStorage(const ProcessStorage&) = delete;
  ProcessStorage& operator=(const ProcessStorage&) = delete;

  LockDirectory locks;
  StorageServices services;  // points at `locks`, so the record stays where it was made
};

// A failure to find or open the user's folders is NeedsRecovery.
RefusalResult<std::unique_ptr<ProcessStorage>> open_process_storage();

}  // namespace bw
