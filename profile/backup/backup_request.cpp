// The backup request's own checks: its ids and bounds, and the roots its
// inventory may skip.
#include <algorithm>
#include <array>

#include "platform/paths/path_rules.h"
#include "profile/backup/backup_run.h"
#include "profile/backup/inventory_scan.h"
#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw {
namespace {

// Checks a backup request in two stages. request_valid looks only at ids, bounds and the named
// previous attempt, while excluded_roots needs the profile and backup root paths and builds from
// them the list of roots the inventory skips. Both refuse a bad value instead of correcting it.
// The names below guard that list: skipping a root that starts with one of them would hide
// something the backup preserves from the inventory.
constexpr std::array<std::string_view, 10> kProtectedNames = {
    "customer.sqlite3",          "provider-budget.sqlite3", "provider-nonce.sqlite3", "alerts.sqlite3",
    "brackenway-identity.dpapi", "credentials.dpapi",       "credentials.json",       "credential-location.json",
    "local-miners-v1.json",      "shutdown-receipts",
};

// Folds only A to Z, so other bytes must match exactly. The size test comes first because
// std::equal is given no end for `b`.
bool ascii_case_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Every minimum is 1, so a bound left at zero is refused. The byte maxima are 1 GiB, 256 MiB and
// 32 MiB.
bool bounds_valid(const ManifestBounds& b) {
  return b.total_bytes >= 1 && b.total_bytes <= 1073741824ULL && b.database_bytes >= 1 &&
         b.database_bytes <= 268435456ULL && b.manifest_bytes >= 1 && b.manifest_bytes <= 33554432ULL &&
         b.preparation_ms >= 1 && b.preparation_ms <= 180000 && b.per_store_ms >= 1 && b.per_store_ms <= 30000;
}

bool lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Whether `inner` lies below `outer`, and its relative path when it does.
std::optional<std::string> relative_below(std::string_view outer, std::string_view inner) {
  const auto a = split_path(outer);
  const auto b = split_path(inner);
  // The count test keeps std::equal from running past `b`. Whole names are compared, so `profile2`
  // is not below `profile`.
  if (b.names.size() < a.names.size() || !std::equal(a.names.begin(), a.names.end(), b.names.begin())) {
    return std::nullopt;
  }
  std::string relative;
  // With names [data, profile] and [data, profile, backups, b1] the result is `backups/b1`; equal
  // paths give an empty string, not nullopt.
  for (std::size_t i = a.names.size(); i < b.names.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative.append(b.names[i]);
  }
  return relative;
}

}  // namespace

bool backup_attempt_id_valid(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool request_valid(const PermittedBackupRequest& request) {
  if (!backup_attempt_id_valid(request.attempt_id) || !bounds_valid(request.bounds)) return false;
  // An attempt may not name itself as its predecessor.
  if (request.previous_attempt &&
      (!backup_attempt_id_valid(request.previous_attempt->attempt_id) ||
       request.previous_attempt->attempt_id == request.attempt_id ||
       !lower_hex_digest(request.previous_attempt->manifest_sha256))) {
    return false;
  }
  return true;
}

StorageResult<std::vector<std::string>> excluded_roots(const PermittedBackupRequest& request,
                                                       const std::string& profile_path, const std::string& root_path) {
  std::vector<std::string> excluded = request.excluded_archive_roots;
  if (auto inside = relative_below(profile_path, root_path)) {
    // An empty relative path means the backup root is the profile folder itself, and skipping that
    // would skip everything.
    if (inside->empty()) return storage_error(StorageErrorKind::InvalidRequest);
    excluded.push_back(*inside);
  }
  // The store beside the backup folder outlives the backup: it may not lie
  // inside the profile it keeps the history of.
  if (request.sealed_history_store) {
    const auto parent = parent_path(root_path);
    if (!parent || relative_below(profile_path, *parent)) return storage_error(StorageErrorKind::InvalidRequest);
  }
  for (const auto& root : excluded) {
    // Only the first name counts; without a slash, find gives npos and substr keeps the whole
    // root.
    const std::string_view first = std::string_view(root).substr(0, root.find('/'));
    for (const auto name : kProtectedNames) {
      if (ascii_case_equal(first, name)) return storage_error(StorageErrorKind::InvalidRequest);
    }
    std::string lowered(first);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (parse_archive_segment_name(lowered)) return storage_error(StorageErrorKind::InvalidRequest);
  }
  dedup_sorted_paths(excluded);
  return excluded;
}

}  // namespace bw
