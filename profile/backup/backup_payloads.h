#pragma once
// The small files of a profile that a backup preserves beside its databases
// (selector, installation identity, selected credentials, local miners list,
// completed shutdown receipts): captured and held by identity, then copied
// byte for byte into the backup's `payloads` folder in 8192-byte pieces, each
// copy read back and compared. A plaintext credentials file is held by
// identity only: never read, copied or hashed here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "platform/protect/user_protection.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/copy_control.h"
#include "profile/backup/inventory_record.h"
#include "profile/open_profile/initialization/native_profile.h"

namespace bw {

inline constexpr std::size_t kPayloadPieceBytes = 8192;
inline constexpr std::string_view kLocalMinersFileName = "local-miners-v1.json";

struct PayloadSource {
  PayloadFileBinding binding;
  bool plaintext = false;  // selected credentials in the clear: referenced only
};

struct PayloadSourceSet {
  BoundDirectory profile;
  std::vector<PayloadSource> sources;  // selector, identity, credentials, miners, receipts
  IdentityBinding installation;
  MonoInstant started{};
};

struct PayloadArtifact {
  PayloadRole role = PayloadRole::Selector;
  BoundFile file;
};

struct PayloadCopy {
  PayloadSourceSet sources;
  BoundDirectory backup;
  BoundDirectory payloads;
  std::vector<PayloadEntry> entries;  // one per source, in source order
  std::vector<PayloadArtifact> artifacts;
  std::uint64_t total_bytes = 0;
  bool armed = false;  // cleared for good by the first failed recheck
};

// `control`'s deadline is cut to 180 s after the start. `inventory` is the
// profile folder's inventory of the same backup: its root must be the folder
// bound here, and its receipt entries are the receipts captured.
PayloadResult<PayloadSourceSet> capture_payload_sources(std::string_view profile_folder,
                                                        const BackupInventory& inventory,
                                                        const UserProtection& protection,
                                                        const CopyControl& control);

// With `control` (optional) the stop tests run before each source.
PayloadStatus recheck_payload_sources(PayloadSourceSet& set, const CopyControl* control);

struct PayloadBudget {
  std::uint64_t max_bytes = 0;  // 1 to 1 GiB
  std::chrono::nanoseconds duration{};  // above 0, at most 180 s
};

PayloadResult<PayloadCopy> copy_payloads_into_backup(PayloadSourceSet set, std::string_view payloads_folder,
                                                     const PayloadBudget& budget, const CopyControl& control);

PayloadStatus recheck_payload_copy(PayloadCopy& copy, const CopyControl* control);

}  // namespace bw
