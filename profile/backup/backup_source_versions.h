#pragma once
// The native profile versions a backup copies, each with how the backup
// checks its source before it copies anything. A version not listed is
// Unsupported.

#include <algorithm>
#include <array>
#include <cstdint>

#include "profile/store/schema/profile_schema_version.h"

namespace bw {

enum class BackupSourceCheck : std::uint8_t {
  // The schema check alone, which refuses automation tables beside it: the
  // copy is kept as it is, for the cutover that upgrades it.
  SchemaOnly,
  // The full verified load of the current version.
  VerifiedLoad,
};

struct BackupSourceVersion {
  std::uint32_t version = 0;
  BackupSourceCheck check = BackupSourceCheck::VerifiedLoad;

  friend bool operator==(const BackupSourceVersion&, const BackupSourceVersion&) = default;
};

inline constexpr std::array kBackupSourceVersions{
    BackupSourceVersion{kProfileSchemaVersion1, BackupSourceCheck::SchemaOnly},
    BackupSourceVersion{kProfileSchemaVersion2, BackupSourceCheck::VerifiedLoad},
};
// The verified load reads the current version alone.
static_assert(kBackupSourceVersions.back().version == kProfileSchemaVersion &&
                  kBackupSourceVersions.back().check == BackupSourceCheck::VerifiedLoad &&
                  std::count_if(kBackupSourceVersions.begin(), kBackupSourceVersions.end(),
                                [](const BackupSourceVersion& listed) {
                                  return listed.check == BackupSourceCheck::VerifiedLoad;
                                }) == 1,
              "a backup must read the current profile version through the verified load: a new version lists "
              "it here last and says what the backup does with the one before it "
              "(profile/backup/backup_source_versions.h, profile/backup/backup_sources.cpp); docs/DEVELOPING.md "
              "lists the rest");

}  // namespace bw
