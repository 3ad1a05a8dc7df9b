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
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/operations/pricing/phase_signing_key.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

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
// cannot be read.
std::optional<std::vector<SentListingUpdate>> read_sent_listings(const FileBinding& registered) {
  if (!is_registered_file(registered)) return std::nullopt;
  auto connection = SqliteConnection::open(registered.resolved_path,
                                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
  if (!connection) return std::nullopt;
  if (!connection->set_busy_timeout(kNonceStoreBusyTimeoutMs)) return std::nullopt;
  if (!is_registered_file(registered)) return std::nullopt;
  auto sent = read_sent_listing_updates(*connection);
  if (!sent) return std::nullopt;
  return std::move(*sent);
}

std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The profile, its accepted older states and what the nonce store holds
// beyond them.
struct Comparison {
  ProfileState state;
  std::vector<OlderDatabaseAcceptance> accepted;
  std::optional<OlderDatabaseFinding> finding;
};

std::optional<OlderDatabaseFinding> find_missing_sends(const ProfileState& state,
                                                       const std::vector<OlderDatabaseAcceptance>& accepted,
                                                       const std::vector<SentListingUpdate>& sent) {
  const std::string& journal = state.snapshot.document.identity.installation_id;
  std::set<std::string> known;
  std::uint64_t recorded_through = 0;
  for (const OpenPriceExecution& execution : state.executions()) {
    known.insert(execution.execution_id());
    recorded_through = std::max(recorded_through, execution.latest.recorded_at);
  }
  // The newest send of each key that the database knows of, or that the
  // owner accepted it lacks.
  std::map<std::string, std::int64_t> anchors;
  const auto raise = [&](const std::string& k, std::int64_t nonce) {
    auto [at, inserted] = anchors.try_emplace(k, nonce);
    if (!inserted) at->second = std::max(at->second, nonce);
  };
  for (const SentListingUpdate& listing : sent) {
    if (known.contains(listing.execution_id)) raise(listing.k, listing.nonce);
  }
  for (const OlderDatabaseAcceptance& record : accepted) {
    raise(record.key_hash, static_cast<std::int64_t>(record.accepted_through));
  }
  std::map<std::string, OlderDatabaseGiveUp> missing;
  std::uint64_t total = 0;
  for (const SentListingUpdate& listing : sent) {
    // Another journal's send says nothing of this database; an unnamed one
    // may be this journal's.
    if (!listing.journal.empty() && listing.journal != journal) continue;
    const auto anchor = anchors.find(listing.k);
    if (anchor == anchors.end() || listing.nonce <= anchor->second || known.contains(listing.execution_id)) continue;
    OlderDatabaseGiveUp& key = missing[listing.k];
    key.key_hash = listing.k;
    key.accepted_through = std::max(key.accepted_through, static_cast<std::uint64_t>(listing.nonce));
    ++key.missing_changes;
    ++total;
  }
  if (total == 0) return std::nullopt;
  OlderDatabaseFinding finding{total, recorded_through, {}};
  for (auto& [k, key] : missing) finding.keys.push_back(std::move(key));
  return finding;
}

// The owner's acceptances the database holds, verified under the admitted
// installation.
StorageResult<std::vector<OlderDatabaseAcceptance>> read_acceptances(ProfileHandle& handle, BodyFailureRule rule) {
  return handle.run_admitted_body<std::vector<OlderDatabaseAcceptance>>(
      rule,
      [](CustomerDatabase& store, const ProfileAdmission& admission,
         const ProfileLoadChecks&) -> ProfileResult<std::vector<OlderDatabaseAcceptance>> {
        auto verifier = load_installation_verifier(admission.binding);
        if (!verifier) return Err{verifier.error()};
        return read_older_database_acceptances(store.connection(), *verifier);
      });
}

StorageResult<Comparison> compare(ProfileHandle& handle) {
  auto state = handle.read_profile_state();
  if (!state) return Err{state.error()};
  Comparison out{std::move(*state), {}, std::nullopt};
  const std::optional<JournalHead>& head = out.state.snapshot.document.provider_price_journal_head;
  if (!head || head->archive || out.state.executions().empty()) return out;
  auto accepted = read_acceptances(handle, BodyFailureRule::Read);
  if (!accepted) return Err{accepted.error()};
  out.accepted = std::move(*accepted);
  auto sent = read_sent_listings(head->registration.database);
  if (!sent) return out;
  out.finding = find_missing_sends(out.state, out.accepted, *sent);
  return out;
}

}  // namespace

StorageResult<std::optional<OlderDatabaseFinding>> compare_database_with_nonce_store(ProfileHandle& handle) {
  auto compared = compare(handle);
  if (!compared) return Err{compared.error()};
  return std::move(compared->finding);
}

std::string older_database_sentence(const OlderDatabaseFinding& finding) {
  return "customer.sqlite3 is older than this installation's provider-nonce.sqlite3: its price history ends on " +
         format_local_datetime(finding.recorded_through) + ", but the nonce store records " +
         count_of(finding.missing_changes, "later price change", "later price changes") +
         " sent to MiningRigRentals, missing from its history. The profile is open with pricing held, and no "
         "price was changed. Put back the customer.sqlite3 this installation wrote last, or use this database "
         "in Settings, under Your saved profile.";
}

std::string older_database_accept_text(std::uint64_t missing_changes) {
  return "Use this database; " +
         count_of(missing_changes, "sent change stays out of History", "sent changes stay out of History");
}

std::string older_database_accepted_sentence(const OlderDatabaseFinding& accepted) {
  const bool one = accepted.missing_changes == 1;
  return "This customer.sqlite3 is in use: " +
         (one ? std::string("the price change") : "the " + std::to_string(accepted.missing_changes) + " price changes") +
         " sent to MiningRigRentals after " + format_local_datetime(accepted.recorded_through) +
         (one ? " stays" : " stay") + " out of History, and pricing is no longer held.";
}

std::vector<std::string> older_database_history_notes(ProfileHandle& handle) {
  auto accepted = read_acceptances(handle, BodyFailureRule::Keep);
  std::vector<std::string> notes;
  if (!accepted) return notes;
  // The records of one acceptance share its generation.
  for (std::size_t first = 0; first < accepted->size();) {
    std::uint64_t missing = 0;
    std::size_t next = first;
    while (next < accepted->size() && (*accepted)[next].generation == (*accepted)[first].generation) {
      missing += (*accepted)[next++].missing_changes;
    }
    notes.push_back(count_of(missing, "price change", "price changes") + " sent to MiningRigRentals after " +
                    format_local_datetime((*accepted)[first].recorded_through) +
                    (missing == 1 ? " is" : " are") +
                    " not in this history: you chose to go on with an older customer.sqlite3.");
    first = next;
  }
  return notes;
}

StorageResult<ProfileState> accept_older_database(ProfileHandle& handle, std::uint64_t expected_generation,
                                                  std::uint64_t expected_missing) {
  auto compared = compare(handle);
  if (!compared) return Err{compared.error()};
  const std::optional<OlderDatabaseFinding>& finding = compared->finding;
  if (compared->state.snapshot.generation != expected_generation || !finding ||
      finding->missing_changes != expected_missing) {
    return storage_error(ProfileError{ProfileErrorKind::Conflict});
  }
  auto key = read_phase_signing_key(handle);
  if (!key) return Err{key.error()};
  auto records = sign_older_database_acceptances(compared->accepted, finding->keys, finding->recorded_through,
                                                 expected_generation + 1, key->identity.signing_key.key_pair(),
                                                 key->verifier);
  if (!records) return storage_error(records.error());
  return handle.commit_profile_mutation(expected_generation, AcceptOlderDatabaseRecords{std::move(*records)});
}

}  // namespace bw
