#pragma once
// Which sealed segment an open reconciliation still needs: the oldest one,
// after those already removed and before the newest, that holds an
// execution one of the given ids names.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "platform/files/bound_directory.h"
#include "profile/price_journal/archive/archive_segment_record.h"
#include "profile/profile_error.h"
#include "profile/signed_records/identity_binding.h"

namespace bw {

// Opens and verifies segments `after` + 1 up to the one before the newest
// of `records` in turn; none when no id is given or no segment holds one.
ProfileResult<std::optional<std::uint32_t>> oldest_segment_naming(const BoundDirectory& folder,
                                                                  std::span<const ArchiveSegmentRecord> records,
                                                                  std::uint32_t after,
                                                                  const std::set<std::string, std::less<>>& ids,
                                                                  const IdentityBinding& identity);

}  // namespace bw
