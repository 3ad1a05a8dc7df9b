#pragma once
// The newest executions of the sealed journal segments, newest segment
// first and newest first inside each: what History shows of the work the
// live journal no longer holds. Each segment is opened and verified when
// the list reaches it.

#include <cstdint>
#include <vector>

#include "profile/handle/profile_handle.h"
#include "profile/price_execution/open_price_execution.h"
#include "profile/store/storage_error.h"

namespace bw {

inline constexpr std::uint16_t kMaxArchivedExecutionRows = 256;

// At most `limit` (1 to 256; Corrupt otherwise) executions.
StorageResult<std::vector<OpenPriceExecution>> list_recent_archived_executions(ProfileHandle& handle,
                                                                              std::uint16_t limit);

}  // namespace bw
