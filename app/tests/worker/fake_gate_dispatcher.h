#pragma once
// The real dispatcher with native profile operations behind a storage gate
// that records nothing, and the worker state as a start without a profile
// leaves it.

#include <memory>
#include <utility>

#include "app/interfaces/no_profile_views.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/native_profile_operations.h"
#include "app/worker/profile_account_services.h"
#include "testing/worker_driver/fake_worker_seams.h"
#include "testing/worker_driver/profile_account_services_test_peer.h"

namespace bw::worker_test {

inline std::unique_ptr<CommandDispatcher> fake_gate_dispatcher(const UserProtection& protection, RandomSource& random,
                                                               const std::shared_ptr<SeamLog>& log,
                                                               ProfileAccountParts account) {
  auto gate = std::make_unique<FakeStorageGate>(log);
  gate->record = false;
  return std::make_unique<CommandDispatcher>(
      DispatcherParts{std::make_unique<NativeProfileOperations>(protection, random), std::move(gate),
                      account_roles_of(std::make_unique<ProfileAccountServices>(std::move(account)))});
}

inline void show_no_profile(ProfileWorker& worker) {
  worker.snapshot = empty_worker_snapshot();
  worker.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
  worker.owner_view = std::make_shared<OwnerViewHolder>();
}

}  // namespace bw::worker_test
