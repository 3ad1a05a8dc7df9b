#include "profile/operations/older_database_check.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/file_binding.h"
#include "platform/files/unique_fd.h"
#include "platform/time/local_time_texts.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {
namespace {

struct SentListing {
  std::string k;
  std::string execution_id;
  std::int64_t nonce = 0;
};

// Whether `path` is still the file the journal registered, looked at
// through an O_PATH descriptor: closing an ordinary one would drop the
// POSIX locks another connection of this process holds on the store.
bool is_registered_file(const FileBinding& registered) {
  UniqueFd entry(::open(registered.resolved_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.valid()) return false;
  auto identity = read_regular_file_identity(entry.get());
  return identity && identity->volume_serial == registered.volume_serial &&
         identity->file_index == registered.file_index;
}

// The listing updates the nonce store records as sent; nothing when it
// cannot be read (a store of an earlier stage has no such table).
std::optional<std::vector<SentListing>> read_sent_listings(const FileBinding& registered) {
  if (!is_registered_file(registered)) return std::nullopt;
  auto connection = SqliteConnection::open(registered.resolved_path,
                                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
  if (!connection) return std::nullopt;
  if (!connection->set_busy_timeout(kNonceStoreBusyTimeoutMs)) return std::nullopt;
  if (!is_registered_file(registered)) return std::nullopt;
  auto present = schema_object_exists(*connection, "bw_provider_listing_dispatches");
  if (!present || !*present) return std::nullopt;
  auto use = connection->statement("SELECT k,execution_id,nonce FROM bw_provider_listing_dispatches");
  if (!use) return std::nullopt;
  std::vector<SentListing> sent;
  for (;;) {
    auto row = use->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    auto k = use->text_column(0);
    auto id = use->text_column(1);
    auto nonce = use->int64_column(2);
    if (!k || !id || !nonce) return std::nullopt;
    sent.push_back({std::move(*k), std::move(*id), *nonce});
  }
  return sent;
}

std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

StorageResult<std::optional<OlderDatabaseFinding>> compare_database_with_nonce_store(ProfileHandle& handle) {
  auto state = handle.read_profile_state();
  if (!state) return Err{state.error()};
  const std::optional<JournalHead>& head = state->snapshot.document.provider_price_journal_head;
  if (!head || head->archive || state->executions.empty()) return std::optional<OlderDatabaseFinding>{};

  std::set<std::string> known;
  std::uint64_t recorded_through = 0;
  for (const OpenPriceExecution& execution : state->executions) {
    known.insert(execution.execution_id());
    recorded_through = std::max(recorded_through, execution.latest.recorded_at);
  }
  auto sent = read_sent_listings(head->registration.database);
  if (!sent) return std::optional<OlderDatabaseFinding>{};

  // The newest send of each key that the database knows of.
  std::map<std::string, std::int64_t> anchors;
  for (const SentListing& listing : *sent) {
    if (!known.contains(listing.execution_id)) continue;
    auto [at, inserted] = anchors.try_emplace(listing.k, listing.nonce);
    if (!inserted) at->second = std::max(at->second, listing.nonce);
  }
  std::uint64_t missing = 0;
  for (const SentListing& listing : *sent) {
    const auto anchor = anchors.find(listing.k);
    if (anchor == anchors.end() || listing.nonce <= anchor->second) continue;
    if (!known.contains(listing.execution_id)) ++missing;
  }
  if (missing == 0) return std::optional<OlderDatabaseFinding>{};
  return std::optional<OlderDatabaseFinding>{OlderDatabaseFinding{missing, recorded_through}};
}

std::string older_database_sentence(const OlderDatabaseFinding& finding) {
  return "customer.sqlite3 is older than this installation's provider-nonce.sqlite3: its price history ends on " +
         format_local_datetime(finding.recorded_through) + ", but the nonce store records " +
         count_of(finding.missing_changes, "later price change", "later price changes") +
         " sent to MiningRigRentals, missing from its history. The profile was not opened and no price was "
         "changed. Put back the customer.sqlite3 this installation wrote last, or restore the "
         "profile from a backup.";
}

StorageError older_database_refusal(const OlderDatabaseFinding& finding) {
  StorageError error{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::RecoveryRequired}};
  error.detail = kOlderThanNonceStore;
  error.needed = finding.missing_changes;
  error.allowed = finding.recorded_through;
  return error;
}

std::optional<std::string> older_database_refusal_sentence(const StorageError& error) {
  if (error.kind != StorageErrorKind::Profile || error.profile.kind != ProfileErrorKind::RecoveryRequired ||
      error.detail != kOlderThanNonceStore || error.needed == 0) {
    return std::nullopt;
  }
  return older_database_sentence(OlderDatabaseFinding{error.needed, error.allowed});
}

}  // namespace bw
