#pragma once
// What the application benchmarks share: a scratch folder, a profile held
// through a ProfileHandle (natively created, or a store of settled
// executions from the terminal journal fixture), the saved policy of 1,000
// rigs with a complete bound each, and a worker whose snapshot holds the
// history rows the window shows.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/worker/profile_worker.h"
#include "platform/protect/user_protection.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/initialization/native_profile.h"

namespace bw::bench_fixture {

inline constexpr int kPolicyRigs = 1'000;

// The folder temp/<name>-<pid>, emptied on creation and removed with the
// profile; `protection` is the user key in it.
struct BenchProfile {
  explicit BenchProfile(const std::string& name);
  ~BenchProfile();
  BenchProfile(const BenchProfile&) = delete;
  BenchProfile& operator=(const BenchProfile&) = delete;

  // A natively created profile. Empty on success, else what failed.
  std::string create();
  // A store of `executions` settled listing executions (nine journal
  // entries each) opened through the handle.
  std::string open_terminal_journal(std::uint64_t executions);
  // Drops the handle and opens the store in the folder again, admitted
  // with `binding` (by default the test installation key's).
  std::string reopen(std::optional<IdentityBinding> binding = std::nullopt);

  std::filesystem::path profile_folder() const { return folder / "profile"; }
  // The generation a verified read finds; 0 when the read fails.
  std::uint64_t generation();

  std::filesystem::path folder;
  std::unique_ptr<UserProtection> protection;
  std::optional<ProfileHandle> handle;
  std::shared_ptr<NativeProfileFiles> files;
};

// rigs 100000.. with a USD per-day bound of 4 to 12.5 each (BTC).
std::optional<AutomationPolicy> thousand_rig_policy(std::optional<std::uint32_t> cadence_seconds = std::nullopt);

// An empty worker snapshot with `rows` price history rows, a shared
// status and an owner view (with the policy's rigs when `owned_rigs`).
void fill_worker(ProfileWorker& worker, int history_rows, bool owned_rigs);

}  // namespace bw::bench_fixture
