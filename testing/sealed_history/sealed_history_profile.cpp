#include "testing/sealed_history/sealed_history_profile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "app/storage/canonical_storage.h"
#include "app/storage/storage_admission.h"
#include "app/storage/storage_binding.h"
#include "core/util/random.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/open_profile.h"
#include "profile/operations.h"
#include "profile/price_journal.h"
#include "profile/sqlite.h"
#include "testing/demo_server/demo_fakes.h"
#include "testing/hex_decode.h"
#include "testing/sealed_history/terminal_journal_fixture.h"
#include "testing/test_keys.h"

namespace bw::testing {
namespace {

// A new profile draws its identity seed first: that draw gets the test
// installation's seed, so that the rows the journal fixture signs verify
// under the profile's identity. Every later draw is the system's.
class TestInstallationSeed final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    if (seeded_) return system_random().fill(out);
    seeded_ = true;
    const auto seed = from_hex(kInstallationSeedHex);
    if (!seed || seed->size() != out.size()) return false;
    std::copy(seed->begin(), seed->end(), out.begin());
    return true;
  }

 private:
  bool seeded_ = false;
};

std::string storage_failure(const char* what, const StorageError& error) {
  std::string text = what;
  text += ": ";
  text += error.kind == StorageErrorKind::Profile ? std::string(profile_error_name(error.profile.kind))
                                                   : "storage error " + std::to_string(static_cast<int>(error.kind));
  return text;
}

// The profile as the worker opens it: the handle with whatever it was
// admitted through, kept together for as long as the handle is used.
struct OpenedProfile {
  std::optional<ProfileHandle> handle;
  std::shared_ptr<NativeProfileFiles> files;
  std::shared_ptr<CredentialLayout> layout;
};

std::string open_profile(const UserProtection& protection, const std::string& folder, OpenedProfile& out) {
  auto profile = open_native_profile(protection, folder);
  if (!profile) return storage_failure("open", profile.error());
  if (auto* untraced = std::get_if<UntracedNativeStore>(&profile.value())) {
    auto store = admit_untraced_native_store(std::move(*untraced), protection);
    if (!store) return storage_failure("admission", store.error());
    out.handle.emplace(std::move(store.value().handle));
    out.layout = std::move(store.value().layout);
    return {};
  }
  auto admitted = admit_for_initialization(std::get<NativeProfile>(std::move(profile.value())), protection);
  if (!admitted) return storage_failure("admission", admitted.error());
  out.handle.emplace(std::move(admitted.value().handle));
  out.files = std::move(admitted.value().files);
  return {};
}

// `write` inside one transaction on the database file at `path`, committed
// when it answers nothing and rolled back otherwise; what failed, or empty.
std::string in_one_transaction(const std::string& path, const std::function<std::string(SqliteConnection&)>& write) {
  auto db = SqliteConnection::open(path, SQLITE_OPEN_READWRITE);
  if (!db) return "open " + path;
  if (!db->execute("BEGIN IMMEDIATE")) return "begin";
  std::string failed = write(*db);
  if (failed.empty() && !db->execute("COMMIT")) failed = "commit";
  if (!failed.empty()) (void)db->execute("ROLLBACK");
  return failed;
}

// One exchange a minute before the history's end, the demonstration's rigs
// in turn: a couple of days of history up to its first start.
constexpr std::uint64_t kSecondsBetweenExchanges = 60;

// Appends one rotation's worth of finished pricing exchanges, written at
// the next store generation in one transaction, as a run of held automatic
// visits leaves them: the demonstration's rigs in turn, the last `segments`
// rotations' worth ending at `end` (Unix seconds). The profile's handle is
// closed meanwhile: closing a second connection to the file would drop the
// handle's locks.
std::string add_finished_exchanges(const UserProtection& protection, const std::string& folder, std::uint32_t segment,
                                   std::uint32_t segments, std::uint64_t end) {
  ProfileState state;
  {
    OpenedProfile opened;
    if (auto failed = open_profile(protection, folder, opened); !failed.empty()) return failed;
    auto read = opened.handle->read_profile_snapshot();
    if (!read) return storage_failure("read", read.error());
    state = std::move(read.value());
  }
  return in_one_transaction(folder + "/customer.sqlite3", [&](SqliteConnection& db) -> std::string {
    const std::uint64_t generation = state.snapshot.generation + 1;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "sealed-history-%02u", static_cast<unsigned>(segment));
    const std::uint64_t per_segment = RotationThresholds{}.finished_pricing_rows;
    const std::uint64_t before_end = (segments - segment) * per_segment * kSecondsBetweenExchanges;
    const bench_fixture::ExchangeRows rows{
        {kDemoRentedRig, kDemoSecondRig}, end > before_end ? end - before_end : 0, kSecondsBetweenExchanges};
    if (auto filled = bench_fixture::append_pricing_exchanges(db, per_segment, prefix, generation, rows);
        !filled.empty()) {
      return filled;
    }
    ProfileSnapshot next = state.snapshot;
    next.generation = generation;
    if (!update_profile_row(db, next, state.custody_blob, state.snapshot.generation)) return "row";
    return {};
  });
}

// What the first Create does in the window: the storage of the application
// folder, then the profile in it; the storage's nonce store binding.
struct CreatedProfile {
  AdmittedLayout layout;
  NonceStoreBinding binding;
};

std::string create_profile(const StorageServices& services, const UserProtection& protection,
                           std::optional<CreatedProfile>& out) {
  auto admission = admit_app_storage(std::nullopt, services);
  if (!admission) return "storage admission: " + admission.error().message;
  AdmittedLayout layout = std::move(admission).value();
  if (layout.marker) return "the application folder's storage already exists";
  if (auto created = create_app_local_storage(layout, services); !created) {
    return "storage: " + created.error().message;
  }
  auto binding = verify_storage_binding_locked(layout, services);
  if (!binding) return "storage binding: " + binding.error().message;
  {
    TestInstallationSeed seed;
    auto native = initialize_new_profile(protection, seed, layout.profile_folder);
    if (!native) return storage_failure("profile creation", native.error());
  }
  out.emplace(CreatedProfile{std::move(layout), std::move(binding).value()});
  return {};
}

// The price journal started bound to the storage's nonce store, as a first
// Apply starts it, then `n` settled executions written at the following
// generations in one transaction; `journal` is the profile's installation.
std::string add_settled_executions(const UserProtection& protection, const CreatedProfile& created, std::uint64_t n,
                                   std::string& journal) {
  const std::string& folder = created.layout.profile_folder;
  ProfileState state;
  {
    OpenedProfile opened;
    if (auto failed = open_profile(protection, folder, opened); !failed.empty()) return failed;
    auto generation = opened.handle->current_generation();
    if (!generation) return storage_failure("generation", generation.error());
    auto started = start_price_journal(*opened.handle, *generation, created.binding);
    if (!started) return storage_failure("journal start", started.error());
    state = std::move(started.value());
  }
  if (!state.snapshot.document.provider_price_journal_head) return "no journal head";
  journal = state.snapshot.document.identity.installation_id;
  return in_one_transaction(folder + "/customer.sqlite3", [&](SqliteConnection& db) -> std::string {
    JournalHead head = *state.snapshot.document.provider_price_journal_head;
    std::uint64_t generation = state.snapshot.generation;
    if (auto added = bench_fixture::append_terminal_executions(db, n, kOlderDatabaseExecutionPrefix, head, generation);
        !added.empty()) {
      return added;
    }
    ProfileSnapshot next = state.snapshot;
    next.generation = generation;
    next.document.provider_price_journal_head = head;
    if (!update_profile_row(db, next, state.custody_blob, state.snapshot.generation)) return "row";
    return {};
  });
}

// The nonce a send reserved at `unix_seconds` is given: its clock's reading.
std::int64_t nonce_at(std::uint64_t unix_seconds) { return static_cast<std::int64_t>(unix_seconds) * 10000; }

// The nonce store's records of the sends: each of the `known` executions,
// then one more of the same journal that the database never recorded.
std::string record_sends(const CreatedProfile& created, std::uint64_t known, const std::string& journal) {
  return in_one_transaction(created.layout.nonce_store_path, [&](SqliteConnection& db) -> std::string {
    if (!db.execute(kCreateNoncesTableSql) || !ensure_dispatch_schema(db, 1.0, system_random()) ||
        !db.execute(kListingJournalsObject.sql)) {
      return "schema";
    }
    const std::string k(64, 'a');
    const std::string body(64, 'b');
    for (std::uint64_t i = 0; i <= known; ++i) {
      char number[24];
      std::snprintf(number, sizeof number, "-%06llu", static_cast<unsigned long long>(i));
      const std::string id = i < known ? std::string(kOlderDatabaseExecutionPrefix) + number : "pricing-sent-later";
      const std::string claim = "claim" + std::string(number);
      const std::string reservation(64, static_cast<char>('0' + i % 10));
      const std::int64_t nonce = nonce_at(kOlderDatabaseLostSendAt - 60 * (known - i));
      auto sent = db.statement("INSERT INTO bw_provider_listing_dispatches VALUES(?1,?2,?3,?4,?5,?6)");
      if (!sent ||
          !sent->bind_all(std::string_view(k), std::string_view(id), std::string_view(claim),
                          std::string_view(reservation), nonce, std::string_view(body)) ||
          !sent->run()) {
        return "dispatch row";
      }
      auto by = db.statement("INSERT INTO bw_provider_listing_journals VALUES(?1,?2,?3)");
      if (!by || !by->bind_all(std::string_view(k), std::string_view(id), std::string_view(journal)) || !by->run()) {
        return "journal row";
      }
    }
    return {};
  });
}

}  // namespace

SealedHistoryProfile build_sealed_history_profile(const StorageServices& services, const UserProtection& protection,
                                                  std::uint32_t segments, std::optional<std::uint64_t> now) {
  SealedHistoryProfile made;
  const std::uint64_t end = now ? *now : static_cast<std::uint64_t>(std::time(nullptr));
  auto fail = [&made](std::string what) {
    made.error = std::move(what);
    return made;
  };
  std::optional<CreatedProfile> created;
  if (auto failed = create_profile(services, protection, created); !failed.empty()) return fail(failed);
  const AdmittedLayout& layout = created->layout;
  made.profile_folder = layout.profile_folder;
  for (std::uint32_t s = 0; s < segments; ++s) {
    if (auto added = add_finished_exchanges(protection, layout.profile_folder, s, segments, end); !added.empty()) {
      return fail(added);
    }
    OpenedProfile opened;
    if (auto failed = open_profile(protection, layout.profile_folder, opened); !failed.empty()) return fail(failed);
    // The journal is due as the automatic cycle finds it; the first
    // rotation starts it bound to the storage's nonce store, as a first
    // Apply would.
    auto due = price_journal_rotation_due(*opened.handle, RotationThresholds{}, &created->binding);
    if (!due) return fail(storage_failure("rotation due", due.error()));
    if (!*due) return fail("the journal is not due for a rotation");
    auto generation = opened.handle->current_generation();
    if (!generation) return fail(storage_failure("generation", generation.error()));
    auto rotated = rotate_price_journal(*opened.handle, *generation, RotationRoad::Ordinary, &created->binding);
    if (!rotated) return fail(storage_failure("rotation", rotated.error()));
    made.segments = s + 1;
  }
  return made;
}

SealedHistoryProfile build_older_database_profile(const StorageServices& services,
                                                  const UserProtection& protection) {
  SealedHistoryProfile made;
  std::optional<CreatedProfile> created;
  if (auto failed = create_profile(services, protection, created); !failed.empty()) {
    made.error = failed;
    return made;
  }
  made.profile_folder = created->layout.profile_folder;
  std::string journal;
  if (auto added = add_settled_executions(protection, *created, kOlderDatabaseExecutions, journal); !added.empty()) {
    made.error = added;
  } else if (auto sent = record_sends(*created, kOlderDatabaseExecutions, journal); !sent.empty()) {
    made.error = sent;
  }
  return made;
}

}  // namespace bw::testing
