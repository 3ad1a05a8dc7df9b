#include "testing/e2e_driver/driver_parts.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/storage/storage_services.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/native_profile_operations.h"
#include "app/worker/owner_refresh.h"
#include "app/worker/profile_account_services.h"
#include "app/worker/rig_verification_commands.h"
#include "app/worker/storage_gate.h"
#include "client/mrr/mrr_call.h"
#include "client/service/service_api.h"
#include "core/util/random.h"
#include "profile/nonce_store/nonce_store.h"
#include "testing/worker_driver/fake_worker_seams.h"
#include "testing/worker_driver/profile_account_services_test_peer.h"

namespace bw::e2e {
namespace {

HttpAgentConfig agent_config(const std::string& ca_bundle, const std::string& resolve) {
  HttpAgentConfig config;
  config.timeout_seconds = 5;
  config.ca_bundle_path = ca_bundle;
  if (!resolve.empty()) config.resolve = {resolve};
  return config;
}

// The owner read's keys and nonces as the settings give them: the profile
// keeps no credentials the stand-in session could have saved, and each run
// starts above every nonce the fake marketplace has seen.
class SettingsOwnerReadAccess final : public OwnerReadAccess {
 public:
  explicit SettingsOwnerReadAccess(const DriverSettings& settings)
      : settings_(settings), next_(settings.first_nonce) {}

  StorageResult<OwnerReadGrant> reserve_owner_read(HandleProfile&) override {
    OwnerReadGrant grant;
    grant.credentials.api_key = settings_.mrr_api_key;
    grant.credentials.api_secret = settings_.mrr_api_secret;
    grant.probe_nonce = next_++;
    for (auto& nonce : grant.data_nonces) nonce = next_++;
    return grant;
  }
  // Keys typed in the window are probed and read with the same nonces.
  StorageResult<OwnerReadGrant> reserve_candidate_read(HandleProfile& profile,
                                                       const CredentialDocument& candidate) override {
    auto grant = reserve_owner_read(profile);
    if (!grant) return grant;
    grant->credentials = CredentialDocument{candidate.api_key, candidate.api_secret};
    return grant;
  }
  StorageStatus record_mrr_backoff(HandleProfile&, std::uint64_t) override { return Ok<StorageError>(); }

 private:
  const DriverSettings& settings_;
  std::int64_t next_;
};

// The storage id the driver's price journals record; one storage per
// driver folder, the same in every run.
constexpr const char* kDriverStorageId = "e2e0d21e00000000e2e0d21e00000000";

std::string folder_beside(const std::string& profile_folder, const char* name) {
  return (std::filesystem::path(profile_folder).parent_path() / name).string();
}

// Review and Apply of the held rig on the real session: its account,
// session, start-up nonce, client id (the installation id), signer and
// signed client come from the session that checked in, the rest from what
// the test says the session holds for the rig.
class HeldRigSession final : public PricingSession {
 public:
  HeldRigSession(ProfileAccountServices& services, HeldRig held) : services_(services), held_(std::move(held)) {}

  std::optional<PreparedPricingContext> prepare_context(const std::string& rig_id, const std::string& currency,
                                                        std::uint64_t) override {
    AccountState& state = ProfileAccountServicesTestPeer::account_state(services_);
    const AccountSession& session = ProfileAccountServicesTestPeer::account_runtime(services_).session;
    if (rig_id != held_.rig_id || currency != held_.listing.currency || !is_session_connected(state) ||
        !session.identity.startup_nonce) {
      return std::nullopt;
    }
    SignedServiceClient& client = *state.client;
    PreparedPricingContext c;
    c.account_id = client.session().account;
    c.client_id = session_installation_id(session);
    c.session_id = client.session().session_id;
    c.activation_epoch = client.session().activation_epoch;
    c.startup_nonce = *session.identity.startup_nonce;
    c.grant_id = held_.grant_id;
    c.provider_userid = held_.provider_userid;
    c.rig_id = rig_id;
    c.generation = held_.generation;
    c.proof_id = held_.proof_id;
    c.context_id = held_.context_id;
    c.observation_digest = held_.observation_digest;
    c.client = &client;
    c.signer = &client.signer();
    return c;
  }
  SignedServiceClient* session_client() override {
    AccountState& state = ProfileAccountServicesTestPeer::account_state(services_);
    return is_session_connected(state) ? state.client.get() : nullptr;
  }
  std::optional<ListingSnapshot> listing_snapshot(const std::string& rig_id, const std::string& currency) override {
    if (rig_id != held_.rig_id || currency != held_.listing.currency) return std::nullopt;
    return held_.listing;
  }
  std::optional<std::uint8_t> preparation_reason(const std::string&, const std::string&) override {
    return std::nullopt;
  }

 private:
  ProfileAccountServices& services_;
  HeldRig held_;
};

void hold_rig(ProfileAccountServices& services, const HeldRig& held) {
  ProfileAccountServicesTestPeer::hold_pricing_session(services, std::make_unique<HeldRigSession>(services, held));
}

// Moves the file's wall and monotonic clocks on together; the next run
// starts where this one left them.
bool advance_pacing_clock(const DriverWorld& world, std::uint64_t seconds) {
  const auto by = static_cast<std::int64_t>(seconds) * testing::kNanosPerSecond;
  return testing::write_clock_file(world.settings.pacing_clock_file, world.pacing_clock->wall_nanoseconds() + by,
                                   world.pacing_clock->monotonic().count() + by);
}

// The readback's pacing passes on the nonce store's clock alone: the
// service's clock is the test's, and the worker's stays as stepped.
class PacingClockFileWait final : public PacingWait {
 public:
  explicit PacingClockFileWait(const DriverWorld& world) : world_(world) {}
  bool wait(std::uint64_t seconds, const std::atomic<bool>&) const override {
    return advance_pacing_clock(world_, seconds);
  }

 private:
  const DriverWorld& world_;
};

}  // namespace

void TickCountingDispatch::run_account_tick(ProfileWorker& worker, const std::atomic<bool>& shutdown,
                                            std::chrono::nanoseconds now) {
  inner_->run_account_tick(worker, shutdown, now);
  {
    std::lock_guard lock(mutex_);
    ++ticks_;
  }
  changed_.notify_all();
}

bool TickCountingDispatch::wait_for_ticks(std::uint64_t count, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return ticks_ >= count; });
}

std::uint64_t TickCountingDispatch::ticks() const {
  std::lock_guard lock(mutex_);
  return ticks_;
}

DriverWorld::DriverWorld(const DriverSettings& s, const std::string& profile_folder)
    : settings(s),
      nonce_store_path(folder_beside(profile_folder, "authority") + "/provider-nonce.sqlite3"),
      pacing_clock(s.pacing_clock_file.empty() ? nullptr : testing::clock_from_file(s.pacing_clock_file)),
      nonce_services{pacing_clock.get(), nullptr, folder_beside(profile_folder, "locks")},
      wall(s.wall_seconds),
      protection(s.key_directory, system_random()),
      mrr_agent(build_http_agent_with_config(agent_config(s.ca_bundle, s.mrr_resolve))) {
  clock.set_wall_seconds(static_cast<std::int64_t>(s.wall_seconds));
}

Result<NonceStoreBinding, std::string> bind_nonce_store(const DriverWorld& world) {
  if (!world.settings.pacing_clock_file.empty() && !world.pacing_clock) {
    return Err{"The pacing clock file " + world.settings.pacing_clock_file + " cannot be read."};
  }
  const std::string folder = std::filesystem::path(world.nonce_store_path).parent_path().string();
  for (const std::string& dir : {folder, world.nonce_services.lock_directory}) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err{"The folder " + dir + " cannot be made."};
  }
  auto store = open_nonce_store_for_key(world.nonce_store_path, world.settings.mrr_api_key.view(),
                                        world.nonce_services);
  if (!store) return Err{std::string("The provider nonce store cannot be opened.")};
  auto binding = make_nonce_store_binding(kDriverStorageId, store->file);
  if (!binding) return Err{std::string("The provider nonce store cannot be bound.")};
  return std::move(*binding);
}

std::unique_ptr<TickCountingDispatch> make_driver_dispatch(DriverWorld& world, NonceStoreBinding journal_binding) {
  auto log = std::make_shared<SeamLog>();
  auto session = std::make_shared<FakeAccountRoles>(log);
  session->credentials.owner_text_after_save = "Loaded 0 owned rigs.";
  ProfileAccountParts account{
      fake_account_roles(std::move(session)),
      std::make_unique<HttpsMrrOwnerApi>(MrrLink{world.mrr_agent, world.wall, world.settings.mrr_api_base}),
      std::make_unique<SettingsOwnerReadAccess>(world.settings), &world.clock};
  // Apply writes through the marketplace agent's settings and the provider
  // nonce store, with the credentials the profile was saved with.
  PricingMarketplaceSetup market;
  market.agent_config = agent_config(world.settings.ca_bundle, world.settings.mrr_resolve);
  market.api_base = world.settings.mrr_api_base;
  market.reply_clock = &world.wall;
  market.nonce_store_path = world.nonce_store_path;
  market.nonce_services = world.nonce_services;
  market.protection = &world.protection;
  market.journal_binding = std::move(journal_binding);
  if (world.pacing_clock) {
    world.readback_wait = std::make_unique<PacingClockFileWait>(world);
    market.pacing_wait = world.readback_wait.get();
  }
  account.marketplace = std::move(market);
  // One endpoint of the fake maker's service for the check-in road, the
  // restore of a saved session and the session's signed client.
  auto runtime = std::make_unique<AccountRuntime>();
  if (!world.settings.service_base.empty()) {
    account.service = std::make_shared<HttpServiceEndpoint>(
        world.settings.service_base,
        build_http_agent_with_config(agent_config(world.settings.ca_bundle, world.settings.service_resolve)),
        nullptr);
    runtime->service = account.service.get();
  }
  runtime->random = &system_random();
  runtime->clock = &world.clock;
  auto account_services = std::make_unique<ProfileAccountServices>(std::move(account));
  account_services->set_account_runtime(std::move(runtime));
  account_services->use_installation_client_id();
  if (world.settings.held_rig) hold_rig(*account_services, *world.settings.held_rig);
  account_services->rig_verification_environment().delegated = {world.nonce_store_path, world.nonce_services, {},
                                                                  &world.protection};
  // No app-local storage record: every command goes straight to its handler.
  StorageServices services{LayoutRegistry(""), nullptr, kStorageLockWaitMs, &system_random(), {}, {}};
  DispatcherParts parts{std::make_unique<NativeProfileOperations>(world.protection, system_random()),
                        std::make_unique<AdmittedStorageGate>(std::nullopt, std::move(services)),
                        account_roles_of(std::move(account_services))};
  return std::make_unique<TickCountingDispatch>(std::make_unique<CommandDispatcher>(std::move(parts)));
}

}  // namespace bw::e2e
