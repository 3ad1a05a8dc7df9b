#pragma once
// Storage admission at start-up: the only admissible location is the data
// folder beside the running executable. Admission refuses every other
// source of a profile (the old override variable, an update staging
// executable, a --profile path other than the canonical profile folder,
// more than one earlier data location), binds what it looks at, and hands
// over to the opening of canonical storage. It writes nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_services.h"

namespace bw {

// The environment is read here only: the override variable, then the two
// earlier-location variables, each counted only when set.
StorageAdmission admit_app_storage(const std::optional<std::string>& profile_path,
                                   const StorageServices& services);

StorageAdmission resolve_canonical_layout(std::string_view executable_path,
                                          const std::optional<std::string>& profile_path,
                                          std::vector<std::string> candidates, const StorageServices& services);

}  // namespace bw
