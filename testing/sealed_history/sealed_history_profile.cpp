#include "testing/sealed_history/sealed_history_profile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "app/storage/canonical_storage.h"
#include "app/storage/storage_admission.h"
#include "app/storage/storage_binding.h"
#include "core/util/random.h"
#include "profile/open_profile.h"
#include "profile/operations.h"
#include "profile/price_journal.h"
#include "profile/sqlite.h"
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

// Appends one rotation's worth of finished pricing exchanges, written at
// the next store generation in one transaction, as a run of held automatic
// visits leaves them. The profile's handle is closed meanwhile: closing a
// second connection to the file would drop the handle's locks.
std::string add_finished_exchanges(const UserProtection& protection, const std::string& folder,
                                   std::uint32_t segment) {
  ProfileState state;
  {
    OpenedProfile opened;
    if (auto failed = open_profile(protection, folder, opened); !failed.empty()) return failed;
    auto read = opened.handle->read_profile_snapshot();
    if (!read) return storage_failure("read", read.error());
    state = std::move(read.value());
  }
  auto db = SqliteConnection::open(folder + "/customer.sqlite3", SQLITE_OPEN_READWRITE);
  if (!db) return "open the live store";
  if (!db->execute("BEGIN IMMEDIATE")) return "begin";
  auto rolled_back = [&](std::string what) {
    (void)db->execute("ROLLBACK");
    return what;
  };
  const std::uint64_t generation = state.snapshot.generation + 1;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "sealed-history-%02u", static_cast<unsigned>(segment));
  if (auto filled = bench_fixture::append_pricing_exchanges(*db, RotationThresholds{}.finished_pricing_rows, prefix,
                                                            generation);
      !filled.empty()) {
    return rolled_back(filled);
  }
  ProfileSnapshot next = state.snapshot;
  next.generation = generation;
  if (!update_profile_row(*db, next, state.custody_blob, state.snapshot.generation)) return rolled_back("row");
  if (!db->execute("COMMIT")) return rolled_back("commit");
  return {};
}

}  // namespace

SealedHistoryProfile build_sealed_history_profile(const StorageServices& services, const UserProtection& protection,
                                                  std::uint32_t segments) {
  SealedHistoryProfile made;
  auto fail = [&made](std::string what) {
    made.error = std::move(what);
    return made;
  };
  auto admission = admit_app_storage(std::nullopt, services);
  if (!admission) return fail("storage admission: " + admission.error().message);
  AdmittedLayout layout = std::move(admission).value();
  made.profile_folder = layout.profile_folder;
  // What the first Create does in the window: the storage, then the
  // profile in it.
  if (layout.marker) return fail("the application folder's storage already exists");
  if (auto created = create_app_local_storage(layout, services); !created) {
    return fail("storage: " + created.error().message);
  }
  auto binding = verify_storage_binding_locked(layout, services);
  if (!binding) return fail("storage binding: " + binding.error().message);
  {
    TestInstallationSeed seed;
    auto native = initialize_new_profile(protection, seed, layout.profile_folder);
    if (!native) return fail(storage_failure("profile creation", native.error()));
  }
  for (std::uint32_t s = 0; s < segments; ++s) {
    if (auto added = add_finished_exchanges(protection, layout.profile_folder, s); !added.empty()) return fail(added);
    OpenedProfile opened;
    if (auto failed = open_profile(protection, layout.profile_folder, opened); !failed.empty()) return fail(failed);
    // The journal is due as the automatic cycle finds it; the first
    // rotation starts it bound to the storage's nonce store, as a first
    // Apply would.
    auto due = price_journal_rotation_due(*opened.handle, RotationThresholds{}, &binding.value());
    if (!due) return fail(storage_failure("rotation due", due.error()));
    if (!*due) return fail("the journal is not due for a rotation");
    auto generation = opened.handle->current_generation();
    if (!generation) return fail(storage_failure("generation", generation.error()));
    auto rotated = rotate_price_journal(*opened.handle, *generation, RotationRoad::Ordinary, &binding.value());
    if (!rotated) return fail(storage_failure("rotation", rotated.error()));
    made.segments = s + 1;
  }
  return made;
}

}  // namespace bw::testing
