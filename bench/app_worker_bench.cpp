// What the profile worker does after every command on a large profile:
// the rig readiness over 1,000 owned rigs with their leases, then the
// snapshot it publishes (the owner view of 1,000 rigs copied in and the
// held snapshot copied out, with 10,000 history rows).

#include <benchmark/benchmark.h>

#include <string>

#include "app/account/controller/rig_readiness.h"
#include "app/interfaces/owner_view.h"
#include "app/interfaces/no_profile_views.h"
#include "app/interfaces/worker_snapshot.h"
#include "app/interfaces/owner_view.h"
#include "core/util/clock.h"
#include "testing/test_keys.h"

namespace {

// The rows and rigs are built once per benchmark call, outside the timed loop.
constexpr int kRigs = 1'000;
constexpr int kHistoryRows = 10'000;

// An account in which each rig has a row, a proof, a verified entry and a live lease that agree:
// account acct, session s, grant `grant`, epoch 7 and lease generation 4. A change to one of these
// values has to be made in all the places that repeat it.
struct LargeWorker {
  // Declared before `account`, so the keys outlive the client that is built with them.
  bw::TrustedKeySet keys;
  bw::AccountState account;
  bw::OwnerViewHolder owner;
  bw::WorkerSnapshot snapshot = bw::empty_worker_snapshot();

  LargeWorker() {
    const bw::Clock& clock = bw::system_clock();
    const std::uint64_t now = *clock.unix_seconds();
    account.shared_status = std::make_shared<bw::SharedStatusCell>(bw::build_no_profile_account_view());
    account.clock = &clock;
    account.client = std::make_unique<bw::SignedServiceClient>(bw::SignedServiceSession{"s", "acct", 7},
                                                               bw::testing::installation_signer(), nullptr, keys,
                                                               clock, "issuer");
    account.client->set_session_connected(true);
    // The entries below are marked verified at now - 10, so the context expires one full lifetime
    // after that moment, 10 seconds short of a lifetime from now.
    bw::VerifiedRigContext context{"acct", "s", "grant", "user", 7, now + bw::kVerificationLifetimeSeconds - 10,
                                   {}, {}, {}};
    bw::OwnerView view;
    view.label = "Loaded 1,000 owned rigs.";
    // One pass fills the shared rows, the context, the controllers and the owner view, so index i
    // names the same rig in each list: i = 5 is rig 100005 with proof-100005.
    account.shared_status->update([&](bw::SharedStatus& s) {
      for (int i = 0; i < kRigs; ++i) {
        const std::string rig = std::to_string(100'000 + i);
        s.account_rig_rows.push_back(bw::AccountRigRow{rig, 4, now + 600, std::string("s"), 1});
        context.proof_rig_ids.push_back(rig);
        context.proof_ids.push_back("proof-" + rig);
        context.rigs.push_back(bw::VerifiedRigEntry{rig, "", 4, now - 10, 1});
        bw::LiveController live;
        live.lease.rig_id = rig;
        live.lease.account_id = "acct";
        live.lease.grant_id = "grant";
        live.lease.session_id = "s";
        live.lease.activation_epoch = 7;
        live.lease.generation = 4;
        live.lease.expires_at = now + 600;
        // This deadline runs on the monotonic clock and falls 300 seconds after setup, before the
        // 600 seconds of the lease. A run longer than that would measure rigs past their local
        // deadline.
        live.local_deadline = clock.monotonic() + std::chrono::seconds(300);
        account.live_controllers.emplace(rig, live);
        view.rigs.push_back(bw::KnownRig{rig, "Rig " + rig});
      }
    });
    // Copied only now, since the loop above is what fills the proofs and rigs.
    account.verified_context = context;
    owner.replace(view);
    for (int i = 0; i < kHistoryRows; ++i) {
      snapshot.history.price_rows.push_back(bw::HistoryRow{"price:" + std::to_string(i), "", "", "Price change",
                                                           "Applied", "The reviewed price was applied.", ""});
    }
  }
};

void BM_ReadinessAndSnapshotAfterACommand(benchmark::State& state) {
  LargeWorker w;
  for (auto _ : state) {
    bw::refresh_rig_readiness(w.account);
    w.snapshot.known_rigs = bw::describe_owner_view_or_default(w.owner);
    // The copy and its destruction at the end of the pass both fall inside the timed loop.
    bw::WorkerSnapshot published = w.snapshot;
    benchmark::DoNotOptimize(published);
  }
}
BENCHMARK(BM_ReadinessAndSnapshotAfterACommand)->Unit(benchmark::kMillisecond);

// The snapshot copy alone, as the floor of the publication.
void BM_SnapshotCopyAlone(benchmark::State& state) {
  LargeWorker w;
  // Filled once before timing, so the copied snapshot also carries the 1,000 rigs.
  w.snapshot.known_rigs = w.owner.copy();
  for (auto _ : state) {
    bw::WorkerSnapshot published = w.snapshot;
    benchmark::DoNotOptimize(published);
  }
}
BENCHMARK(BM_SnapshotCopyAlone)->Unit(benchmark::kMillisecond);

}  // namespace
