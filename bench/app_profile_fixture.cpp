/*
 * Builds the on-disk profiles and the worker state that the application benchmarks run on.
 * BenchProfile first makes its folder and user key, then `create` or `open_terminal_journal` fills
 * the handle, and `reopen` swaps it for a new one over the same store. These steps return an empty
 * string on success, which a caller must check before it uses the handle. `thousand_rig_policy`
 * and `fill_worker` number rigs from 100000 alike, so the owned rigs are exactly the policy's
 * members.
 */
#include "bench/app_profile_fixture.h"

#include <unistd.h>

#include "app/interfaces/no_profile_views.h"
#include "profile/open_profile/load/profile_state.h"
#include "testing/sealed_history/terminal_journal_fixture.h"
#include "core/util/random.h"
#include "platform/identity/installation_identity.h"
#include "profile/open_profile/initialization/profile_creation.h"
#include "profile/tests/documents/policy_fixture.h"
#include "testing/test_keys.h"

namespace bw::bench_fixture {

BenchProfile::BenchProfile(const std::string& name)
    : folder(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
  // Two live profiles with the same name in one process would share this folder, and the second
  // would wipe the first's store.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  protection = std::make_unique<UserProtection>((folder / "user-key").string(), system_random());
}

BenchProfile::~BenchProfile() {
  // The handle and files go before the folder they work in. `protection` outlives them, as members
  // are destroyed after this body.
  handle.reset();
  files.reset();
  std::filesystem::remove_all(folder);
}

std::string BenchProfile::create() {
  auto native = initialize_new_profile(*protection, system_random(), profile_folder().string());
  if (!native) return "create";
  auto admitted = admit_for_initialization(std::move(*native), *protection);
  if (!admitted) return "admit";
  handle.emplace(std::move(admitted->handle));
  files = std::move(admitted->files);
  return {};
}

std::string BenchProfile::open_terminal_journal(std::uint64_t executions) {
  std::filesystem::create_directories(profile_folder());
  const auto made = make_terminal_journal_store(profile_folder().string(), executions, *protection);
  if (!made.error.empty()) return made.error;
  return reopen();
}

std::string BenchProfile::reopen(std::optional<IdentityBinding> binding) {
  // The old handle is dropped before the same database is opened again. `files` is not refilled,
  // so it stays null after a reopen.
  handle.reset();
  files.reset();
  auto store = open_customer_database(profile_folder().string());
  if (!store) return "open";
  ProfileAdmission admission;
  // The default fits only a store bound to the test installation key; a profile with another
  // identity needs its own binding passed in.
  admission.binding = binding ? *binding : derive_identity_binding(testing::installation_key().public_key());
  admission.protection = protection.get();
  auto opened =
      ProfileHandle::open_store(std::move(*store), admission, [] { return StorageStatus(Ok<StorageError>()); });
  if (!opened) return "admit";
  handle.emplace(std::move(*opened));
  return {};
}

std::uint64_t BenchProfile::generation() {
  // Needs an open handle: the optional is dereferenced unchecked.
  auto snapshot = handle->read_profile_snapshot();
  return snapshot ? snapshot->snapshot.generation : 0;
}

std::optional<AutomationPolicy> thousand_rig_policy(std::optional<std::uint32_t> cadence_seconds) {
  AutomationPolicy parts = policy_test::usd_day_parts();
  parts.predecessor.reset();
  if (cadence_seconds) parts.controls.cadence_seconds = *cadence_seconds;
  parts.members.clear();
  parts.bounds.clear();
  for (int i = 0; i < kPolicyRigs; ++i) {
    const std::string rig = std::to_string(100'000 + i);
    parts.members.push_back(rig);
    parts.bounds.push_back(policy_test::usd_bound(rig, PricingCurrency::BTC, "4", "12.5"));
  }
  // No digest is passed in, so the edited parts get digests of their own rather than keeping the
  // fixture's.
  auto policy = build_automation_policy(parts.predecessor, parts.created_at, parts.descriptor, parts.controls,
                                        parts.scope_kind, parts.members, parts.bounds);
  if (!policy) return std::nullopt;
  return std::move(*policy);
}

void fill_worker(ProfileWorker& worker, int history_rows, bool owned_rigs) {
  worker.snapshot = empty_worker_snapshot();
  worker.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
  worker.owner_view = std::make_shared<OwnerViewHolder>();
  if (owned_rigs) {
    OwnerView view;
    for (int i = 0; i < kPolicyRigs; ++i) view.rigs.push_back(KnownRig{std::to_string(100'000 + i), "Rig"});
    worker.owner_view->replace(view);
  }
  for (int i = 0; i < history_rows; ++i) {
    worker.snapshot.history.price_rows.push_back(HistoryRow{"price:" + std::to_string(i), "", "", "Price change",
                                                            "Applied", "The reviewed price was applied.", ""});
  }
}

}  // namespace bw::bench_fixture
