#pragma once
// The first step of a verified copy import: a read-only snapshot of an
// earlier profile, taken into a new destination folder as its working-set
// copy, within the request's byte and time budgets. The returned store is
// what the permitted backup writer writes the verified snapshot from.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/clock.h"
#include "profile/migration/import/working_set_copy.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"

namespace bw {

inline constexpr std::string_view kWorkingSetFolderName = "source-sqlite-working-set";
inline constexpr std::uint64_t kMaxCopyTimeBudgetMs = 180'000;

struct CopyImportRequest {
  std::string request_id;  // 1 to 128 of A-Z a-z 0-9 - _
  std::uint64_t byte_budget = 0;     // 1 to 268,435,456
  std::uint64_t time_budget_ms = 0;  // 1 to 180,000
  std::string source_folder;         // the earlier profile's folder
  std::string destination_folder;    // created here; its parent must exist
};

// InvalidRequest for a request outside its bounds and for a destination
// that is the source folder or lies inside it, both before anything is
// created; then the destination is created (Io when it exists, DiskFull
// when its volume has no room) and the working set copied into its
// `source-sqlite-working-set` folder. A failure after the destination was
// made removes it again; the store returned notes it as made. `cancel`
// may be null; `clock` null is the system clock.
StorageResult<CopiedProfileStore> snapshot_copy_import_source(const CopyImportRequest& request,
                                                              std::shared_ptr<const std::atomic<bool>> cancel,
                                                              const Clock* clock = nullptr);

}  // namespace bw
