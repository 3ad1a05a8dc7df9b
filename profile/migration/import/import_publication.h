#pragma once
// Publication of one file of a verified copy import into the app-local
// profile folder: copied into a temporary beside the destination, verified,
// journaled as an intent, renamed into place without replacing anything,
// verified again and registered. A rerun after a crash at any point resumes
// from what it finds; a disagreement is never repaired.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/random.h"
#include "core/util/sha.h"
#include "platform/files/bound_file.h"
#include "platform/files/file_binding.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

inline constexpr std::uint64_t kMaxPublishedFileBytes = 268435456;
inline constexpr std::size_t kMaxPublishIntentBytes = 32768;
inline constexpr std::string_view kPublishIntentKind = "legacy_copy_import_publish";

struct FileIdentity {
  std::string path;
  std::uint64_t file_index = 0;
  std::uint32_t volume_serial = 0;
};

struct PublishedTarget {
  std::string role;
  std::string path;
  std::uint64_t file_index = 0;
  std::uint32_t volume_serial = 0;
};

struct PublicationLedger {
  std::vector<FileIdentity> sources;  // no published file may be one of them
  std::vector<PublishedTarget> targets;
  std::vector<BoundFile> open_targets;  // held until the ledger goes
  std::string journals_folder;
};

struct ImportPublishIntent {
  std::uint32_t schema = 1;
  std::string kind{kPublishIntentKind};
  std::string role;
  FileBinding temporary;
  std::string destination;
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Compact JSON, at most 32768 bytes (Limit 5 past it; Encoding for a text
// that is not UTF-8).
StorageResult<std::string> write_import_publish_intent(const ImportPublishIntent& intent);
// Exactly the seven members of their types; nothing otherwise.
std::optional<ImportPublishIntent> read_import_publish_intent(std::string_view bytes);

bool ledger_contains_identity(const PublicationLedger& ledger, std::uint64_t file_index, std::uint32_t volume_serial);
StorageStatus register_published_target(PublicationLedger& ledger, std::string_view role, BoundFile file);
StorageStatus verify_published_targets(PublicationLedger& ledger);

StorageStatus publish_import_file(BoundFile& source, std::string_view destination, std::uint64_t bytes,
                                  std::string_view sha256, std::string_view role, PublicationLedger& ledger,
                                  RandomSource& random);

// The same protocol for an empty file that has no source (an import whose
// earlier profile had no nonce store still gets one).
StorageStatus publish_empty_import_file(std::string_view destination, std::string_view role,
                                        PublicationLedger& ledger, RandomSource& random);

}  // namespace bw
