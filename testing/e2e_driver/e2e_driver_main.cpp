// The end-to-end driver: a separate process that a test starts against the
// fakes it runs. It drives the real profile worker through the window's
// facade on one profile folder, one step after another, and prints one JSON
// line per step. With --fault it dies at that named point (SIGKILL), as a
// crash would stop the application.
//
//   bw_e2e_driver --settings FILE --profile DIR [--fault NAME] STEP...
//   STEP: start (open when the folder exists, else create) | open | create |
//         recover-initialization | save-credentials | refresh | sign-in |
//         save-policy=RIG | save-economics=RIG | review |
//         apply (the Review the window shows) | apply=RECOMMENDATION_ID |
//         close | ticks=N
//   save-policy prices RIG alone in BTC between 1.5 and 9 USD a listing day
//   with a 10% per-change cap; save-economics saves one fixed owner
//   economics document for RIG.
//
// Exit codes: 0 every step was answered (a command's own failure is in its
// line), 1 the worker did not answer or did not close cleanly, 2 usage.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/interfaces/worker_facade.h"
#include "app/worker/service_key.h"
#include "app/worker/worker_spawn.h"
#include "core/protocol/value_formats.h"
#include "profile/store/errors/fault_point.h"
#include "testing/e2e_driver/driver_output.h"
#include "testing/e2e_driver/driver_parts.h"
#include "testing/e2e_driver/driver_settings.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kStepBound = 30s;

struct Arguments {
  std::string settings;
  std::string profile;
  std::optional<std::string> fault;
  std::vector<std::string> steps;
};

int usage(const std::string& why) {
  std::cerr << "Error: " << why << "\n"
            << "usage: bw_e2e_driver --settings FILE --profile DIR [--fault NAME] STEP...\n";
  return 2;
}

std::optional<Arguments> parse_arguments(int argc, char** argv, std::string& why) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (word == "--settings" || word == "--profile" || word == "--fault") {
      auto v = value();
      if (!v) {
        why = word + " needs a value";
        return std::nullopt;
      }
      (word == "--settings" ? args.settings : word == "--profile" ? args.profile : args.fault.emplace()) = *v;
    } else {
      args.steps.push_back(word);
    }
  }
  if (args.settings.empty() || args.profile.empty() || args.steps.empty()) {
    why = "--settings, --profile and at least one step are required";
    return std::nullopt;
  }
  if (!std::filesystem::path(args.profile).is_absolute()) {
    why = "--profile must be an absolute path";
    return std::nullopt;
  }
  return args;
}

class Driver {
 public:
  Driver(std::unique_ptr<bw::ProfileWorkerFacade> worker, bw::e2e::TickCountingDispatch& ticks, bw::testing::FakeClock& clock)
      : worker_(std::move(worker)), ticks_(ticks), clock_(clock) {}

  // Submits and polls until the command's event has arrived.
  bool run(bw::WorkerCommand command) {
    if (worker_->submit(std::move(command)) != bw::kSubmitAccepted) return false;
    const std::uint64_t sequence = worker_->last_sequence();
    const auto until = std::chrono::steady_clock::now() + kStepBound;
    while (worker_->command_in_flight() == sequence) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      worker_->wait_for_event(until - now);
      worker_->poll();
    }
    return true;
  }

  // Steps the worker's clock past `count` idle waits, one tick each.
  bool run_ticks(std::uint64_t count) {
    const std::uint64_t target = ticks_.ticks() + count;
    for (std::uint64_t done = ticks_.ticks(); done < target; done = ticks_.ticks()) {
      if (!clock_.wait_for_waiter()) return false;
      clock_.advance_monotonic(100ms);
      if (!ticks_.wait_for_ticks(done + 1, kStepBound)) return false;
      // The worker waits again only once the tick's event is sent.
      if (!clock_.wait_for_waiter()) return false;
      worker_->poll();
    }
    return true;
  }

  bool close() { return worker_->close(); }

  const bw::WorkerSnapshot& snapshot() const { return worker_->snapshot(); }
  bw::SharedStatus shared_status() const { return worker_->shared_status().value_or(bw::SharedStatus{}); }
  std::uint64_t ticks() const { return ticks_.ticks(); }
  std::uint64_t generation() const { return worker_->snapshot().profile_generation.value_or(0); }

 private:
  std::unique_ptr<bw::ProfileWorkerFacade> worker_;
  bw::e2e::TickCountingDispatch& ticks_;
  bw::testing::FakeClock& clock_;
};

// The policy and economics the road's Review prices with.
bw::SavePolicy single_rig_policy(const std::string& rig, std::uint64_t generation) {
  bw::SavePolicy policy;
  policy.controls.minimum_rental_hours = 3;
  // The fake service's candidate 0.00012 is a 20 % rise on the listed 0.0001.
  policy.controls.max_step_percent = "20";
  bw::RigBounds bounds;
  bounds.rig_id = rig;
  bounds.currency = bw::PricingCurrency::BTC;
  bounds.minimum = "1.5";
  bounds.maximum = "9";
  bounds.bounds_unit = bw::BoundsUnit::UsdPerListingDay;
  policy.bounds = {std::move(bounds)};
  policy.profile_generation = generation;
  policy.rig_ids = std::vector<std::string>{rig};
  return policy;
}

bw::SaveEconomics owner_economics(const std::string& rig, std::uint64_t generation) {
  bw::SaveEconomics economics;
  economics.economics =
      bw::OwnerEconomicsWire{"owner-usd-economics-v1", "1200", "0.12", "1.5", "2", "0.03", "5", "0.0001"};
  economics.profile_generation = generation;
  economics.rig_id = rig;
  return economics;
}

std::optional<bw::WorkerCommand> command_for(const std::string& step, const Arguments& args,
                                             const bw::e2e::DriverSettings& settings, const Driver& driver) {
  const std::filesystem::path folder = args.profile;
  if (step == "start") {
    if (std::filesystem::exists(folder)) return bw::WorkerCommand{bw::OpenProfile{folder}};
    return bw::WorkerCommand{bw::CreateProfile{folder}};
  }
  if (step == "open") return bw::WorkerCommand{bw::OpenProfile{folder}};
  if (step == "create") return bw::WorkerCommand{bw::CreateProfile{folder}};
  if (step == "recover-initialization") return bw::WorkerCommand{bw::RecoverInitialization{folder}};
  if (step == "save-credentials") {
    return bw::WorkerCommand{
        bw::SaveCredentials{settings.mrr_api_key, settings.mrr_api_secret, driver.generation()}};
  }
  if (step == "refresh") return bw::WorkerCommand{bw::RefreshProfile{}};
  if (step == "sign-in") return bw::WorkerCommand{bw::Account{bw::account_command::SignIn{}}};
  if (step.starts_with("save-policy=")) {
    return bw::WorkerCommand{bw::PricingControl{single_rig_policy(step.substr(12), driver.generation())}};
  }
  if (step.starts_with("save-economics=")) {
    return bw::WorkerCommand{bw::PricingControl{owner_economics(step.substr(15), driver.generation())}};
  }
  if (step == "review") {
    return bw::WorkerCommand{bw::PricingControl{bw::ReviewPrice{driver.generation()}}};
  }
  if (step == "apply") {
    const auto& review = driver.snapshot().pricing.review;
    return bw::WorkerCommand{
        bw::PricingControl{bw::ApplyReviewedPrice{review ? review->review_id : std::string(), driver.generation()}}};
  }
  if (step.starts_with("apply=")) {
    return bw::WorkerCommand{bw::PricingControl{bw::ApplyReviewedPrice{step.substr(6), driver.generation()}}};
  }
  if (step == "close") return bw::WorkerCommand{bw::CloseProfile{}};
  return std::nullopt;
}

bool is_known_step(const std::string& step) {
  if (step.starts_with("ticks=")) return bw::parse_decimal_id(step.substr(6)).has_value();
  if (step.starts_with("apply=")) return step.size() > 6;
  if (step.starts_with("save-policy=")) return bw::parse_decimal_id(step.substr(12)).has_value();
  if (step.starts_with("save-economics=")) return bw::parse_decimal_id(step.substr(15)).has_value();
  for (const char* plain : {"start", "open", "create", "recover-initialization", "save-credentials", "refresh",
                            "sign-in", "review", "apply", "close"}) {
    if (step == plain) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  const auto args = parse_arguments(argc, argv, why);
  if (!args) return usage(why);
  for (const std::string& step : args->steps) {
    if (!is_known_step(step)) return usage("unknown step " + step);
  }
  if (args->fault) {
#if defined(BW_FAULT_POINTS)
    bw::arm_fault_point(*args->fault);
#else
    return usage("this build has no fault points");
#endif
  }
  const auto read = bw::e2e::read_driver_settings(args->settings);
  if (!read.settings) return usage(read.error);
  const bw::e2e::DriverSettings& settings = *read.settings;
  auto keys = bw::build_service_key_set(settings.service_key);
  if (!keys) return usage("the service key is not valid");

  bw::e2e::DriverWorld world(settings, args->profile);
  auto journal_binding = bw::e2e::bind_nonce_store(world);
  if (!journal_binding) {
    std::cerr << "Error: " << journal_binding.error() << "\n";
    return 1;
  }
  auto dispatch = bw::e2e::make_driver_dispatch(world, std::move(journal_binding).value());
  bw::e2e::TickCountingDispatch& ticks = *dispatch;
  bw::WorkerStart start;
  start.profile_folder = args->profile;
  start.nonce_store_path = world.nonce_store_path;
  start.dispatch = std::move(dispatch);
  start.clock = &world.clock;
  start.service_keys = std::move(keys).value();
  auto spawned = bw::spawn_profile_worker(std::move(start));
  if (!spawned) {
    std::cerr << "Error: the worker thread could not start\n";
    return 1;
  }
  Driver driver(std::move(spawned).value(), ticks, world.clock);

  bool answered_all = true;
  for (const std::string& step : args->steps) {
    bool answered = false;
    if (step.starts_with("ticks=")) {
      answered = driver.run_ticks(*bw::parse_decimal_id(step.substr(6)));
    } else {
      answered = driver.run(*command_for(step, *args, settings, driver));
    }
    std::cout << bw::e2e::describe_step(step, answered, driver.snapshot(), driver.shared_status(), driver.ticks()) << std::endl;
    if (!answered) {
      answered_all = false;
      break;
    }
  }
  const bool closed = driver.close();
  std::cout << R"({"step":"exit","worker_closed":)" << (closed ? "true" : "false") << "}" << std::endl;
  return answered_all && closed ? 0 : 1;
}
