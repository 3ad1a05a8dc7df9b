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
#include "profile/nonce_store/store_locks.h"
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

std::string count_phrase(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// When the nonce store's clock says sends between two nonces were made: at
// one time when both ends show the same.
std::string sent_when(std::int64_t first_nonce, std::uint64_t last_nonce) {
  const auto first_at = nonce_candidate_second(static_cast<std::uint64_t>(std::max<std::int64_t>(first_nonce, 0)));
  const std::string first = format_local_datetime(first_at);
  const std::string last = format_local_datetime(nonce_candidate_second(last_nonce));
  return first == last ? "at " + first : "between " + first + " and " + last;
}

// One record of an acceptance that describes this database, with the
// lowest nonce it gave up: the sends it gave up lie between that nonce's
// time and its newest's.
struct OwnAcceptance {
  OlderDatabaseAcceptance record;
  std::int64_t first_given_up = 0;
};

// The profile, its accepted older states and what the nonce store holds
// beyond them.
struct Comparison {
  ProfileState state;
  // Every acceptance the database holds, which a new one continues.
  std::vector<OlderDatabaseAcceptance> accepted;
  // Those of them that describe this database; none when the nonce store
  // was not read, which alone can tell.
  std::vector<OwnAcceptance> own;
  // Whether the nonce store was read and compared.
  bool compared = false;
  std::optional<OlderDatabaseFinding> finding;
};

// What the database knows of the nonce store's sends.
struct KnownSends {
  std::string journal;
  std::set<std::string> executions;
  std::uint64_t recorded_through = 0;
  explicit KnownSends(const ProfileState& state) : journal(state.snapshot.document.identity.installation_id) {
    for (const OpenPriceExecution& execution : state.executions()) {
      executions.insert(execution.execution_id());
      recorded_through = std::max(recorded_through, execution.latest.recorded_at);
    }
  }
  bool knows(const SentListingUpdate& listing) const { return executions.contains(listing.execution_id); }
  // Another journal's send says nothing of this database; an unnamed one
  // may be this journal's.
  bool may_lack(const SentListingUpdate& listing) const {
    return (listing.journal.empty() || listing.journal == journal) && !knows(listing);
  }
};

// The acceptances that describe this database. Each gave up, for its key,
// the sends it lacked above its anchor (the newest send it knew then, or
// the acceptance before) through the newest nonce given up; a record
// copied in from another file of the profile (a later one, which knew more)
// gives up other sends than this file lacks, or was committed at a
// generation this file never reached, and is not this file's.
std::vector<OwnAcceptance> acceptances_of_this_database(const ProfileState& state,
                                                        const std::vector<OlderDatabaseAcceptance>& accepted,
                                                        const std::vector<SentListingUpdate>& sent) {
  const KnownSends known(state);
  std::map<std::string, std::int64_t> given_up;  // per key, the newest nonce an acceptance of this file gave up
  std::vector<OwnAcceptance> own;
  for (const OlderDatabaseAcceptance& record : accepted) {
    if (record.generation > state.snapshot.generation) continue;
    const auto through = static_cast<std::int64_t>(record.accepted_through);
    std::optional<std::int64_t> anchor;
    if (const auto before = given_up.find(record.key_hash); before != given_up.end()) anchor = before->second;
    for (const SentListingUpdate& listing : sent) {
      if (listing.k == record.key_hash && listing.nonce <= through && known.knows(listing)) {
        anchor = std::max(anchor.value_or(listing.nonce), listing.nonce);
      }
    }
    if (!anchor) continue;
    std::uint64_t lacking = 0;
    bool newest_lacking = false;
    std::int64_t first = through;
    for (const SentListingUpdate& listing : sent) {
      if (listing.k != record.key_hash || listing.nonce <= *anchor || listing.nonce > through ||
          !known.may_lack(listing)) {
        continue;
      }
      ++lacking;
      newest_lacking = newest_lacking || listing.nonce == through;
      first = std::min(first, listing.nonce);
    }
    if (lacking != record.missing_changes || !newest_lacking) continue;
    given_up[record.key_hash] = std::max(given_up[record.key_hash], through);
    own.push_back({record, first});
  }
  return own;
}

std::optional<OlderDatabaseFinding> find_missing_sends(const ProfileState& state,
                                                       const std::vector<OwnAcceptance>& accepted,
                                                       const std::vector<SentListingUpdate>& sent) {
  const KnownSends known(state);
  // The newest send of each key that the database knows of, or that the
  // owner accepted it lacks.
  std::map<std::string, std::int64_t> anchors;
  const auto raise = [&](const std::string& k, std::int64_t nonce) {
    auto [at, inserted] = anchors.try_emplace(k, nonce);
    if (!inserted) at->second = std::max(at->second, nonce);
  };
  for (const SentListingUpdate& listing : sent) {
    if (known.knows(listing)) raise(listing.k, listing.nonce);
  }
  for (const OwnAcceptance& own : accepted) {
    raise(own.record.key_hash, static_cast<std::int64_t>(own.record.accepted_through));
  }
  std::map<std::string, OlderDatabaseGiveUp> missing;
  std::uint64_t total = 0;
  for (const SentListingUpdate& listing : sent) {
    if (!known.may_lack(listing)) continue;
    const auto anchor = anchors.find(listing.k);
    if (anchor == anchors.end() || listing.nonce <= anchor->second) continue;
    OlderDatabaseGiveUp& key = missing[listing.k];
    key.key_hash = listing.k;
    key.accepted_through = std::max(key.accepted_through, static_cast<std::uint64_t>(listing.nonce));
    ++key.missing_changes;
    ++total;
  }
  if (total == 0) return std::nullopt;
  OlderDatabaseFinding finding{total, known.recorded_through, {}, {}};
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
        BW_TRY(auto verifier, load_installation_verifier(admission.binding));
        return read_older_database_acceptances(store.connection(), verifier);
      });
}

StorageResult<Comparison> compare(ProfileHandle& handle, BodyFailureRule rule) {
  BW_TRY(auto state, handle.read_profile_state());
  Comparison out{std::move(state), {}, {}, false, std::nullopt};
  const std::optional<JournalHead>& head = out.state.snapshot.document.provider_price_journal_head;
  if (!head || head->archive || out.state.executions().empty()) return out;
  BW_TRY(auto accepted, read_acceptances(handle, rule));
  out.accepted = std::move(accepted);
  auto sent = read_sent_listings(head->registration.database);
  if (!sent) {
    // Nothing says whether the database is older: pricing is held as for
    // an older one until the nonce store can be read.
    OlderDatabaseFinding unread;
    unread.recorded_through = KnownSends(out.state).recorded_through;
    unread.unread_nonce_store = head->registration.database.resolved_path;
    out.finding = std::move(unread);
    return out;
  }
  out.compared = true;
  out.own = acceptances_of_this_database(out.state, out.accepted, *sent);
  out.finding = find_missing_sends(out.state, out.own, *sent);
  return out;
}

}  // namespace

StorageResult<std::optional<OlderDatabaseFinding>> compare_database_with_nonce_store(ProfileHandle& handle) {
  BW_TRY(auto compared, compare(handle, BodyFailureRule::Read));
  return std::move(compared.finding);
}

std::string older_database_sentence(const OlderDatabaseFinding& finding) {
  if (!finding.unread_nonce_store.empty()) {
    return "customer.sqlite3 could not be compared with this installation's provider-nonce.sqlite3, which could "
           "not be read at " +
           finding.unread_nonce_store +
           ": whether price changes sent to MiningRigRentals are missing from its history is not known. The "
           "profile is open with pricing held, and no price was changed. Make sure that file is there, your user "
           "account can read it and no other program keeps it locked, then in Settings, under Your saved "
           "profile, press Close local profile and then Open saved profile.";
  }
  return "customer.sqlite3 is older than this installation's provider-nonce.sqlite3: its price history ends on " +
         format_local_datetime(finding.recorded_through) + ", but the nonce store records " +
         count_phrase(finding.missing_changes, "later price change", "later price changes") +
         " sent to MiningRigRentals, missing from its history. The profile is open with pricing held, and no "
         "price was changed. Put back the customer.sqlite3 this installation wrote last, or use this database "
         "in Settings, under Your saved profile.";
}

std::string older_database_accept_text(const OlderDatabaseFinding& finding) {
  if (!finding.unread_nonce_store.empty()) return {};
  return older_database_accept_text(finding.missing_changes);
}

std::string older_database_accept_text(std::uint64_t missing_changes) {
  return "Use this database; " +
         count_phrase(missing_changes, "sent change stays out of History", "sent changes stay out of History");
}

std::string older_database_accepted_sentence(const OlderDatabaseFinding& accepted) {
  const bool one = accepted.missing_changes == 1;
  return "This customer.sqlite3 is in use: " +
         (one ? std::string("the price change") : "the " + std::to_string(accepted.missing_changes) + " price changes") +
         " sent to MiningRigRentals after " + format_local_datetime(accepted.recorded_through) +
         (one ? " stays" : " stay") + " out of History, and pricing is no longer held.";
}

std::vector<std::string> older_database_history_notes(ProfileHandle& handle) {
  std::vector<std::string> notes;
  auto compared = compare(handle, BodyFailureRule::Keep);
  if (!compared) return notes;
  if (compared->compared) {
    // Only what this database lacks, when the nonce store says those sends
    // were made: a record copied in from another file counts other sends
    // (the open holds such a file for the owner's word), and the time the
    // database's history ends moves with every later record, such as the
    // close of an Apply the copy left open.
    const std::vector<OwnAcceptance>& own = compared->own;
    // The records of one acceptance share its generation.
    for (std::size_t first = 0; first < own.size();) {
      std::uint64_t missing = 0;
      std::int64_t earliest = own[first].first_given_up;
      std::uint64_t newest = own[first].record.accepted_through;
      std::size_t next = first;
      for (; next < own.size() && own[next].record.generation == own[first].record.generation; ++next) {
        missing += own[next].record.missing_changes;
        earliest = std::min(earliest, own[next].first_given_up);
        newest = std::max(newest, own[next].record.accepted_through);
      }
      notes.push_back(count_phrase(missing, "price change", "price changes") + " sent to MiningRigRentals " +
                      sent_when(earliest, newest) + (missing == 1 ? " is" : " are") +
                      " not in this history: you chose to go on with an older customer.sqlite3.");
      first = next;
    }
    return notes;
  }
  if (compared->finding && !compared->finding->unread_nonce_store.empty()) {
    // Without the nonce store nothing tells this file's own records from
    // ones copied in from another file: none is given as the owner's.
    if (!compared->accepted.empty()) {
      notes.emplace_back(
          "This history may lack price changes sent to MiningRigRentals: customer.sqlite3 records that an "
          "older copy was put in use, but that record is not checked while provider-nonce.sqlite3 cannot be "
          "read.");
    }
    return notes;
  }
  // Not compared at all (the journal sealed into history, or no Apply yet):
  // every record as written.
  auto every = read_acceptances(handle, BodyFailureRule::Keep);
  if (!every) return notes;
  const std::vector<OlderDatabaseAcceptance>& accepted = *every;
  for (std::size_t first = 0; first < accepted.size();) {
    std::uint64_t missing = 0;
    std::size_t next = first;
    while (next < accepted.size() && accepted[next].generation == accepted[first].generation) {
      missing += accepted[next++].missing_changes;
    }
    notes.push_back(count_phrase(missing, "price change", "price changes") + " sent to MiningRigRentals after " +
                    format_local_datetime(accepted[first].recorded_through) + (missing == 1 ? " is" : " are") +
                    " not in this history: you chose to go on with an older customer.sqlite3.");
    first = next;
  }
  return notes;
}

StorageResult<std::optional<std::uint64_t>> newest_send_the_database_lacks(ProfileHandle& handle) {
  BW_TRY(auto compared, compare(handle, BodyFailureRule::Read));
  std::optional<std::uint64_t> newest;
  const auto raise = [&newest](std::uint64_t nonce) { newest = std::max(newest.value_or(nonce), nonce); };
  for (const OwnAcceptance& own : compared.own) raise(own.record.accepted_through);
  if (compared.finding) {
    for (const OlderDatabaseGiveUp& key : compared.finding->keys) raise(key.accepted_through);
  }
  if (!newest) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{nonce_candidate_second(*newest)};
}

StorageResult<ProfileState> accept_older_database(ProfileHandle& handle, std::uint64_t expected_generation,
                                                  std::uint64_t expected_missing) {
  BW_TRY(auto compared, compare(handle, BodyFailureRule::Read));
  const std::optional<OlderDatabaseFinding>& finding = compared.finding;
  if (compared.state.snapshot.generation != expected_generation || !finding || !compared.compared ||
      finding->missing_changes != expected_missing) {
    return storage_error(ProfileError{ProfileErrorKind::Conflict});
  }
  BW_TRY(auto key, read_phase_signing_key(handle));
  BW_TRY_AS(storage_error, auto records, sign_older_database_acceptances(compared.accepted, finding->keys, finding->recorded_through,
                                                                         expected_generation + 1, key.identity.signing_key.key_pair(),
                                                                         key.verifier));
  return handle.commit_profile_mutation(expected_generation, AcceptOlderDatabaseRecords{std::move(records)});
}

}  // namespace bw
