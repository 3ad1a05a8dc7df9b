// The end-to-end driver as the road tests use it: the fakes run here, the
// driver runs the real worker in its own process on a profile folder, and
// its JSON lines are checked. A run stopped at a fault point is killed like
// a crashed application and the next run picks the profile up again.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/worker/command_dispatcher.h"
#include "app/pricing/apply/listing_send.h"
#include "app/pricing/reconciliation/interrupted_apply.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/pricing/review/signed_review.h"
#include "app/tests/e2e/resent_requests.h"
#include "app/interfaces/profile_status.h"
#include "app/worker/sign_in_command.h"
#include "core/json/json.h"
#include "testing/demo_server/installation_enrolment.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "core/tests/listing/listing_fixtures.h"
#include "testing/fake_service/checkin_script.h"
#include "testing/fake_service/economics_script.h"
#include "testing/fake_service/listing_script.h"
#include "testing/fake_service/premium_script.h"
#include "testing/fake_service/pricing_script.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/session_start_script.h"
#include "testing/fault_point_child.h"
#include "testing/net/test_pki.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace bw {
namespace {

using S = WorkerProfileStatus;

// The test service key (testing/test_keys.h) in standard base64.
constexpr const char* kTestServiceKeyBase64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

struct DriverRun {
  int wait_status = 0;
  std::vector<Json> lines;  // one per step, then the exit line

  bool exited_cleanly() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }
  const Json& step(std::size_t i) const { return lines.at(i); }
};

class E2eDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    mrr_ = std::make_unique<testing::FakeMrr>(*pki_);
    mrr_->put_rig(testing::FakeMrr::sample_rig("101", mrr_->account().owner));
    mrr_->put_rig(testing::FakeMrr::sample_rig("102", mrr_->account().owner));
    service_ = std::make_unique<testing::FakeService>(*pki_, std::make_shared<testing::FakeClock>());
  }

  // Writes the settings for this run (nonces above every one the fake has
  // seen), starts the driver and reads its lines until it ends.
  DriverRun run_driver(std::vector<std::string> steps, const std::string& fault = "",
                       const std::function<void(Json&)>& change_settings = nullptr) {
    Json settings = {{"ca_bundle", pki_->ca_bundle_path()},
                     {"mrr_api_base", mrr_->api_base()},
                     {"mrr_resolve", mrr_->resolve_entry()},
                     {"service_base", service_->origin()},
                     {"service_resolve", service_->resolve_entry()},
                     {"key_directory", dir_.path() + "/user-key"},
                     {"service_key", kTestServiceKeyBase64},
                     {"mrr_api_key", mrr_->account().api_key},
                     {"mrr_api_secret", mrr_->account().api_secret},
                     {"first_nonce", mrr_->last_nonce() + 1},
                     {"wall_seconds", 1'800'000'000}};
    if (change_settings) change_settings(settings);
    const std::string settings_path = dir_.path() + "/driver-settings.json";
    const int fd = ::open(settings_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const std::string text = settings.dump();
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);

    std::vector<std::string> args = {BW_E2E_DRIVER_PATH, "--settings", settings_path, "--profile", profile()};
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    DriverRun run;
    if (spawned != 0) {
      ADD_FAILURE() << "driver did not start: " << spawned;
      ::close(out[0]);
      return run;
    }
    std::string output;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(out[0]);
    EXPECT_EQ(::waitpid(pid, &run.wait_status, 0), pid);

    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
      run.lines.push_back(Json::parse(output.substr(start, end - start)));
    }
    return run;
  }

  std::string profile() const { return dir_.path() + "/profile"; }

  // The owner approves the installation of the driver's profile, as read
  // from its folder, once `approve_` is raised.
  testing::ApprovedInstallation approval() {
    return [this]() -> std::optional<Ed25519PublicKey> {
      if (!approve_) return std::nullopt;
      return testing::read_enrolled_installation(profile());
    };
  }

  static testing::TestPki* pki_;
  std::atomic<bool> approve_{true};
  testing::TempDir dir_{"bw-e2e"};
  std::unique_ptr<testing::FakeMrr> mrr_;
  std::unique_ptr<testing::FakeService> service_;
};
testing::TestPki* E2eDriver::pki_ = nullptr;

TEST_F(E2eDriver, CreatesSavesCredentialsRefreshesAndReopensInANewProcess) {
  const DriverRun first = run_driver({"start", "save-credentials", "refresh", "ticks=2", "close"});
  ASSERT_TRUE(first.exited_cleanly()) << first.wait_status;
  ASSERT_EQ(first.lines.size(), 6u);

  const Json& created = first.step(0);
  EXPECT_EQ(created["step"], "start");
  EXPECT_EQ(created["answered"], true);
  EXPECT_EQ(created["profile_status"], static_cast<int>(S::Open));
  EXPECT_EQ(created["status_text"], dispatch_texts::kCreated);
  EXPECT_EQ(created["generation"], 0);
  EXPECT_EQ(created["credentials_configured"], false);

  const Json& saved = first.step(1);
  EXPECT_EQ(saved["status_text"], std::string(dispatch_texts::kCredentialsSaved) +
                                      "Read-only MiningRigRentals refresh complete: 2 owned rigs.");
  EXPECT_EQ(saved["credentials_configured"], true);

  const Json& refreshed = first.step(2);
  EXPECT_EQ(refreshed["profile_status"], static_cast<int>(S::Open));
  EXPECT_EQ(refreshed["status_text"], "Read-only MiningRigRentals refresh complete: 2 owned rigs.");
  EXPECT_EQ(refreshed["owner_rigs"], Json::array({"101", "102"}));
  EXPECT_EQ(refreshed["owner_phase"], 3);

  EXPECT_EQ(first.step(3)["ticks"], 2);
  EXPECT_EQ(first.step(3)["profile_status"], static_cast<int>(S::Open));
  EXPECT_EQ(first.step(4)["profile_status"], static_cast<int>(S::NoProfile));
  EXPECT_EQ(first.step(5), Json::parse(R"({"step":"exit","worker_closed":true})"));
  // Reads only: nothing written to the marketplace, nothing signed for the
  // maker's service before any account session exists.
  EXPECT_EQ(mrr_->writes_applied(), 0u);
  EXPECT_TRUE(service_->log().empty());

  // A second process finds the profile and opens it with the saved
  // credentials, whose owner data it reads again.
  const DriverRun second = run_driver({"start"});
  ASSERT_TRUE(second.exited_cleanly()) << second.wait_status;
  ASSERT_EQ(second.lines.size(), 2u);
  EXPECT_EQ(second.step(0)["profile_status"], static_cast<int>(S::Open));
  EXPECT_EQ(second.step(0)["status_text"], "Read-only MiningRigRentals refresh complete: 2 owned rigs.");
  EXPECT_EQ(second.step(0)["credentials_configured"], true);
}

// Sign in through the worker's own command against the service's
// session-start exchange: refused while the installation is not approved,
// then kept in the profile, checked in by the next tick, and restored and
// checked in again by a new process without a second exchange.
TEST_F(E2eDriver, SignsInChecksInAndRestoresTheSessionInTheNextProcess) {
  const testing::FakeSessionStartService sign_ins(*service_, approval());
  const testing::FakeCheckinService checkins(*service_);
  approve_ = false;
  const DriverRun first = run_driver({"start", "save-credentials", "sign-in", "ticks=1"});
  ASSERT_TRUE(first.exited_cleanly()) << first.wait_status;
  ASSERT_EQ(first.lines.size(), 5u);
  const std::string installation = first.step(0)["installation_id"].get<std::string>();
  ASSERT_FALSE(installation.empty()) << first.step(0).dump();
  const Json& refused = first.step(2)["account"];
  EXPECT_EQ(refused["status_text"], sign_in_not_approved_text(installation)) << refused.dump();
  EXPECT_EQ(refused["session"], false);
  EXPECT_EQ(first.step(3)["account"]["verified"], false);
  EXPECT_EQ(sign_ins.accepted(), 0u);
  EXPECT_EQ(checkins.checkins(), 0u);

  approve_ = true;
  const DriverRun second = run_driver(
      {"open", "sign-in", "ticks=1", "review", "save-policy=101", "save-economics=101", "review", "close"});
  ASSERT_TRUE(second.exited_cleanly()) << second.wait_status;
  ASSERT_EQ(second.lines.size(), 9u);
  EXPECT_EQ(second.step(1)["account"]["status_text"], kSignedInText) << second.step(1).dump();
  EXPECT_EQ(second.step(1)["account"]["session"], true);
  EXPECT_EQ(second.step(1)["account"]["verified"], false);
  EXPECT_EQ(second.step(1)["generation"], first.step(1)["generation"].get<std::uint64_t>() + 1);
  EXPECT_EQ(sign_ins.accepted(), 1u);
  const Json& checked = second.step(2)["account"];
  EXPECT_EQ(checked["verified"], true) << checked.dump();
  EXPECT_EQ(checked["label"], service_->session().account_id);
  EXPECT_EQ(checkins.checkins(), 1u);
  // A verified session alone prices nothing: the Review is held before any
  // pricing request, first for the policy, then (policy and economics
  // saved) for the rig's signed listing, proof and controller.
  EXPECT_EQ(second.step(3)["review"], nullptr);
  EXPECT_EQ(second.step(3)["status_text"].get<std::string>().rfind("Review held: ", 0), 0u);
  EXPECT_EQ(second.step(4)["generation"], second.step(3)["generation"].get<std::uint64_t>() + 1);
  EXPECT_EQ(second.step(5)["generation"], second.step(3)["generation"].get<std::uint64_t>() + 2);
  EXPECT_EQ(second.step(6)["status_text"], "Review held: " + std::string(kRefreshRigSentence));
  EXPECT_EQ(second.step(6)["review"], nullptr);
  for (const auto& entry : service_->log()) {
    EXPECT_NE(entry.path.find("/session/"), std::string::npos) << entry.path << " " << entry.operation;
  }
  EXPECT_EQ(mrr_->writes_applied(), 0u);

  const DriverRun third = run_driver({"open", "ticks=1"});
  ASSERT_TRUE(third.exited_cleanly()) << third.wait_status;
  ASSERT_EQ(third.lines.size(), 3u);
  EXPECT_EQ(third.step(1)["account"]["verified"], true) << third.step(1).dump();
  EXPECT_EQ(checkins.checkins(), 2u);
  EXPECT_EQ(sign_ins.accepted(), 1u);
}

// What the session holds for rig 42 (the test states what rig verification,
// the lease and the signed collection would leave; the fake service answers
// none of them), and the listing MRR has for it.
Json held_rig_42() {
  ListingSnapshot before = testing_listing::sample_snapshot();
  before.autoprice = false;
  before.advertised_capacity = "100.5";
  return {{"rig_id", "42"},
          {"grant_id", "grant-42"},
          {"provider_userid", "4242"},
          {"generation", 3},
          {"proof_id", "proof-42"},
          {"context_id", "context-42"},
          {"observation_digest", std::string(64, 'a')},
          {"listing", listing_snapshot_to_value(before)}};
}

// The Review -> Apply road through the driver: a profile signed in and
// checked in with its policy and economics saved, the maker's pricing,
// economics and premium sides for its session, and a reviewed candidate.
class DriverApplyRoad : public E2eDriver {
 protected:
  void SetUp() override {
    E2eDriver::SetUp();
    Json rig = testing::FakeMrr::sample_rig("42", mrr_->account().owner);
    rig["price"]["BTC"]["autoprice"] = false;
    rig["hashrate"]["advertised"]["hash"] = "100.5";
    mrr_->put_rig(std::move(rig));
    ASSERT_TRUE(testing::write_clock_file(pacing_clock_file(), 1'800'000'000 * testing::kNanosPerSecond,
                                          1'000 * testing::kNanosPerSecond));
    sign_ins_ = std::make_unique<testing::FakeSessionStartService>(*service_, approval());
    checkins_ = std::make_unique<testing::FakeCheckinService>(*service_);
  }

  // Every run of the road shares the nonce store's clocks in one file,
  // which the driver moves on to wait out a readback's pacing.
  DriverRun run(std::vector<std::string> steps, const std::string& fault = "") {
    return run_driver(std::move(steps), fault, [this](Json& s) {
      s["held_rig"] = held_rig_42();
      s["pacing_clock_file"] = pacing_clock_file();
      s["wall_seconds"] = wall_seconds_;
    });
  }
  // The owner starts again `seconds` later: the service's clock and the
  // driver's wall clock move on together.
  void wait_before_next_run(std::uint64_t seconds) {
    service_->clock().advance_wall(std::chrono::seconds(seconds));
    wall_seconds_ += seconds;
  }
  std::string pacing_clock_file() const { return dir_.path() + "/pacing-clock"; }

  // Signs in and saves the policy, then reviews twice: the first Review
  // synchronizes the owner economics, which the service names from then on.
  // Leaves the listing side of the service answering the permit chain.
  void review_candidate() {
    const DriverRun first =
        run({"start", "save-credentials", "sign-in", "ticks=1", "save-policy=42", "save-economics=42"});
    ASSERT_TRUE(first.exited_cleanly()) << first.wait_status;
    ASSERT_EQ(first.lines.size(), 7u);
    ASSERT_EQ(first.step(3)["account"]["verified"], true) << first.step(3).dump();

    session_.account_id = service_->session().account_id;
    session_.client_id = first.step(0)["installation_id"].get<std::string>();
    session_.session_id = service_->session().session_id;
    session_.activation_epoch = service_->session().activation_epoch;
    session_.startup_nonce = sign_ins_->last_startup_nonce().value_or("");
    session_.grant_id = "grant-42";
    session_.provider = "miningrigrentals";
    session_.provider_userid = "4242";
    session_.currency = "BTC";
    serve_reviews();
    economics_ = std::make_unique<testing::FakeEconomicsService>(
        *service_,
        testing::EconomicsSession{session_.account_id, session_.client_id, session_.startup_nonce, "grant-42"});
    premium_ = std::make_unique<testing::FakePremiumService>(
        *service_, testing::PremiumSession{session_.account_id, session_.client_id, session_.startup_nonce});

    ASSERT_TRUE(run({"open", "ticks=1", "review"}).exited_cleanly());
    const auto head = economics_->head_identity("42");
    ASSERT_TRUE(head.has_value());
    named_.economics_reference = economics_->head_reference("42").value_or("");
    named_.effective_settings_digest = head->effective_settings_digest;
    named_.commercial_policy_digest = head->commercial_policy_digest;
    pricing_->set_economics(named_);

    const DriverRun reviewed = run({"open", "ticks=1", "review"});
    ASSERT_TRUE(reviewed.exited_cleanly()) << reviewed.wait_status;
    const Json& review = reviewed.step(2)["review"];
    ASSERT_TRUE(review.is_object()) << reviewed.step(2).dump();
    ASSERT_EQ(review["rig_id"], "42");
    ASSERT_EQ(review["candidate_price"], "0.00012");
    review_id_ = review["review_id"].get<std::string>();

    testing::ListingScenario listing;
    listing.session = session_;
    listing.economics = named_;
    listing_ = std::make_unique<testing::FakeListingService>(*service_, listing);
  }

  // The pricing side answers the Review's challenge and recommendation
  // (the listing side takes both over for the permit chain), naming the
  // owner economics once they are known.
  void serve_reviews() {
    testing::PricingScenario scenario;
    scenario.session = session_;
    pricing_ = std::make_unique<testing::FakePricingService>(*service_, scenario);
    if (!named_.economics_reference.empty()) pricing_->set_economics(named_);
  }

  std::vector<testing::RecordedRequest> batches() const {
    std::vector<testing::RecordedRequest> out;
    for (const auto& r : mrr_->requests()) {
      if (r.target.find("/rig/batch") != std::string::npos) out.push_back(r);
    }
    return out;
  }
  // The accepted service calls from the first of `operation` on.
  std::vector<std::string> operations_from(std::string_view operation) const {
    std::vector<std::string> names;
    for (const auto& entry : service_->log()) {
      if (!entry.rejection.empty() || entry.operation == "heartbeat") continue;
      if (names.empty() && entry.operation != operation) continue;
      names.push_back(entry.operation);
    }
    return names;
  }

  std::unique_ptr<testing::FakeSessionStartService> sign_ins_;
  std::unique_ptr<testing::FakeCheckinService> checkins_;
  std::unique_ptr<testing::FakePricingService> pricing_;
  std::unique_ptr<testing::FakeEconomicsService> economics_;
  std::unique_ptr<testing::FakePremiumService> premium_;
  std::unique_ptr<testing::FakeListingService> listing_;
  Binding session_;
  testing::PricingEconomicsHead named_;
  std::string review_id_;
  std::uint64_t wall_seconds_ = 1'800'000'000;
};

// The Review and its Apply on the signed-in session, each in its own
// process: the permit chain in order, then exactly one /rig/batch carrying
// the candidate text.
TEST_F(DriverApplyRoad, ReviewsThenAppliesTheCandidateWithOneListingWrite) {
  review_candidate();
  ASSERT_FALSE(HasFatalFailure());
  const std::size_t reviews = operations_from("pricing_challenge").size();
  const DriverRun applied = run({"open", "ticks=1", "apply=" + review_id_});
  ASSERT_TRUE(applied.exited_cleanly()) << applied.wait_status;
  ASSERT_EQ(applied.lines.size(), 4u);
  // The readback waits out its pacing on the nonce store's clock and settles.
  EXPECT_EQ(applied.step(2)["status_text"], "Applied and settled rig 42 at 0.00012.") << applied.step(2).dump();
  EXPECT_EQ(applied.step(2)["unresolved_executions"], Json::array());
  std::vector<std::string> chain = operations_from("pricing_challenge");
  chain.erase(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(reviews));
  EXPECT_EQ(chain, (std::vector<std::string>{"pricing_challenge", "pricing_recommend", "pricing_permit",
                                             "pricing_claim", "pricing_settle"}));
  const auto written = batches();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].body.find("0.00012"), std::string::npos) << written[0].body;
  EXPECT_EQ(mrr_->rig("42").value()["price"]["BTC"]["price"], "0.00012");
}

// The driver killed right after one journal write of the Apply, then
// started again: opening the profile says which Apply was left and how far
// it got, and the first tick with the session signed in reconciles it and
// says how it ended, before anything is pressed; with no execution left
// open the next Review recovers the retained request or reviews afresh. Every point of
// the Apply, as apply_crash_resume_test runs them in a forked child; here
// each runs through the worker's own commands in new processes, about two
// seconds a point. One point of each way out runs by default; the points
// whose resume takes the same way as one of those are kept disabled (run
// them with --gtest_also_run_disabled_tests).
struct DriverCrashPoint {
  std::string_view point;
  // The Review's held reason after the restart; empty: nothing was left
  // open and the Review prices the rig again.
  std::string_view resumed;
  std::size_t batches;
  // The execution as the service ends it; none: it never reached the service.
  std::optional<testing::ListingExecutionState> service_state;
  // How long the owner waits before starting again.
  std::uint64_t restart_after = 0;
  // What opening the profile says became of the Apply; empty: no execution
  // was left open.
  std::string_view at_open = {};
};

using LS = testing::ListingExecutionState;

void PrintTo(const DriverCrashPoint& c, std::ostream* out) { *out << c.point; }

const DriverCrashPoint kDriverCrashPoints[] = {
    {apply_fault::kPermitStored, kRetainedRecoveredSentence, 0, std::nullopt},
    // The permit's reply was kept, and nothing of the Apply is left to finish.
    {apply_fault::kPermitCompleted, "", 0, LS::Permitted},
    // Killed before the claim reached the service: closed as not sent.
    {apply_fault::kClaimStarted, kReconciledNotSent, 0, LS::NotSent, 0, kApplyLeftUnsent},
    // The service holds the claim, and still accepts the closing.
    {apply_fault::kServerClaim, kReconciledNotSent, 0, LS::NotSent, 0, kApplyLeftUnsent},
    // The nonce was claimed and nothing was written: once the permit has
    // expired, the unchanged listing closes it conservatively.
    {apply_fault::kProviderClaim, kReconciledObserved, 0, LS::ObservedAfterUnknown, 40, kApplyLeftUnknown},
    // Written, then killed before its outcome was journaled: the readback
    // waits out its pacing on the nonce store's clock and settles.
    {apply_fault::kWriteSent, kReconciledSettled, 1, LS::Settled, 0, kApplyLeftUnknown},
};

// The same ways out as the points above: closed as not sent before the
// claim was sent or once its reply was kept, and settled from a recorded
// outcome.
const DriverCrashPoint kDriverSameWayPoints[] = {
    {apply_fault::kPrepared, kReconciledNotSent, 0, LS::NotSent, 0, kApplyLeftUnsent},
    {apply_fault::kClaimStored, kReconciledNotSent, 0, LS::NotSent, 0, kApplyLeftUnsent},
    {apply_fault::kClaimCompleted, kReconciledNotSent, 0, LS::NotSent, 0, kApplyLeftUnsent},
    {apply_fault::kWriteOutcome, kReconciledSettled, 1, LS::Settled, 0, kApplyLeftSent},
};

class DriverApplyCrash : public DriverApplyRoad, public ::testing::WithParamInterface<DriverCrashPoint> {};

TEST_P(DriverApplyCrash, ResumesWithoutASecondWrite) {
  const DriverCrashPoint& c = GetParam();
  review_candidate();
  ASSERT_FALSE(HasFatalFailure());
  const DriverRun killed = run({"open", "ticks=1", "apply=" + review_id_}, std::string(c.point));
  EXPECT_TRUE(killed_at_fault_point(killed.wait_status)) << killed.wait_status;
  EXPECT_EQ(batches().size(), c.batches);

  if (c.resumed.empty()) serve_reviews();
  wait_before_next_run(c.restart_after);
  if (!c.at_open.empty()) {
    // Nothing is pressed: the open says what was left, the tick ends it.
    const DriverRun resumed = run({"open", "ticks=1"});
    ASSERT_TRUE(resumed.exited_cleanly()) << resumed.wait_status;
    ASSERT_EQ(resumed.lines.size(), 3u);
    const std::string left = "The Apply for rig 42 at 0.00012 BTC did not finish. " + std::string(c.at_open) +
                             " It is reconciled once the account session is signed in; nothing is sent twice.";
    const Json& opened = resumed.step(0);
    EXPECT_NE(opened["status_text"].get<std::string>().find(left), std::string::npos) << opened.dump();
    EXPECT_NE(opened["readiness_text"].get<std::string>().find(left), std::string::npos) << opened.dump();
    const Json& ticked = resumed.step(1);
    EXPECT_EQ(ticked["status_text"], c.resumed) << ticked.dump();
    EXPECT_TRUE(ticked["readiness_text"].get<std::string>().starts_with(c.resumed)) << ticked.dump();
    EXPECT_EQ(ticked["unresolved_executions"], Json::array());
  } else {
    const DriverRun resumed = run({"open", "ticks=1", "review"});
    ASSERT_TRUE(resumed.exited_cleanly()) << resumed.wait_status;
    ASSERT_EQ(resumed.lines.size(), 4u);
    const Json& review = resumed.step(2);
    if (c.resumed.empty()) {
      ASSERT_TRUE(review["review"].is_object()) << review.dump();
      EXPECT_EQ(review["review"]["candidate_price"], "0.00012");
    } else {
      EXPECT_EQ(review["status_text"], "Review held: " + std::string(c.resumed)) << review.dump();
      EXPECT_EQ(review["review"], nullptr);
    }
    EXPECT_EQ(review["unresolved_executions"], Json::array());
  }
  EXPECT_EQ(batches().size(), c.batches);

  const auto permits = service_->accepted("pricing_permit");
  std::optional<LS> state;
  if (!permits.empty()) {
    ASSERT_EQ(permits.size(), 1u);
    const Json permit = Json::parse(permits[0].body);
    state = listing_->execution_state(permit["payload"]["execution_id"].get<std::string>());
  }
  EXPECT_EQ(state, c.service_state);
  testing::expect_recoveries_resent_byte_for_byte(service_->log());
}

// The reconciliation at start fails once at the service: the status says
// it will be tried again, the ticks within its back-off send nothing more,
// and the next start closes the Apply with the same stored request.
TEST_F(DriverApplyRoad, AFailedReconciliationAtStartWaitsItsBackoffAndIsNeverSentAnew) {
  review_candidate();
  ASSERT_FALSE(HasFatalFailure());
  const DriverRun killed = run({"open", "ticks=1", "apply=" + review_id_}, std::string(apply_fault::kPrepared));
  EXPECT_TRUE(killed_at_fault_point(killed.wait_status)) << killed.wait_status;
  auto not_sent_calls = [&] {
    std::vector<std::string> bodies;
    for (const auto& entry : service_->log()) {
      if (entry.operation == "pricing_not_sent") bodies.push_back(entry.body);
    }
    return bodies;
  };
  service_->fail_next("pricing_not_sent", testing::ServiceFault::refusal(503, "control_unavailable"));
  const DriverRun failed = run({"open", "ticks=1", "ticks=20"});
  ASSERT_TRUE(failed.exited_cleanly()) << failed.wait_status;
  ASSERT_EQ(failed.lines.size(), 4u);
  EXPECT_EQ(failed.step(1)["status_text"], kReconcileFailed) << failed.step(1).dump();
  EXPECT_NE(failed.step(2)["readiness_text"].get<std::string>().find("The Apply for rig 42 at 0.00012 BTC did not finish."),
            std::string::npos)
      << failed.step(2).dump();
  EXPECT_EQ(not_sent_calls().size(), 1u);

  const DriverRun resumed = run({"open", "ticks=1"});
  ASSERT_TRUE(resumed.exited_cleanly()) << resumed.wait_status;
  EXPECT_EQ(resumed.step(1)["status_text"], kReconciledNotSent) << resumed.step(1).dump();
  const auto bodies = not_sent_calls();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_TRUE(batches().empty());
}

std::string crash_point_name(const ::testing::TestParamInfo<DriverCrashPoint>& p) {
  std::string name(p.param.point.substr(p.param.point.find('.') + 1));
  std::erase(name, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Points, DriverApplyCrash, ::testing::ValuesIn(kDriverCrashPoints), crash_point_name);
INSTANTIATE_TEST_SUITE_P(DISABLED_SameWayPoints, DriverApplyCrash, ::testing::ValuesIn(kDriverSameWayPoints),
                         crash_point_name);

TEST_F(E2eDriver, KilledAtAFaultPointThenRecoveredByTheNextRun) {
  const DriverRun killed = run_driver({"start"}, "initialization: store committed");
  EXPECT_TRUE(killed_at_fault_point(killed.wait_status)) << killed.wait_status;
  EXPECT_TRUE(killed.lines.empty());

  // The half-made profile does not open as a profile; its initialization
  // resumes.
  const DriverRun next = run_driver({"open", "recover-initialization"});
  ASSERT_TRUE(next.exited_cleanly()) << next.wait_status;
  ASSERT_EQ(next.lines.size(), 3u);
  EXPECT_EQ(next.step(0)["profile_status"], static_cast<int>(S::NeedsAttention)) << next.step(0).dump();
  EXPECT_EQ(next.step(0)["status_text"],
            "Profile access needs attention. Data was retained. Resume the matching interrupted setup, or select "
            "the correct saved profile.");
  // Only the setup is offered to resume: it is what the open found interrupted.
  EXPECT_EQ(next.step(0)["setup_interrupted"], true) << next.step(0).dump();
  EXPECT_EQ(next.step(0)["key_save_interrupted"], false) << next.step(0).dump();
  EXPECT_EQ(next.step(1)["profile_status"], static_cast<int>(S::Open)) << next.step(1).dump();
  EXPECT_EQ(next.step(1)["setup_interrupted"], false) << next.step(1).dump();
  EXPECT_EQ(next.step(1)["status_text"], dispatch_texts::kInitializationRecovered);
  EXPECT_EQ(next.step(1)["generation"], 0);
}

TEST_F(E2eDriver, RefusesBadStepsAndSettingsBeforeTouchingTheProfile) {
  for (const char* step :
       {"no-such-step", "ticks=0", "ticks=x", "apply=", "sign-in=x", "save-policy=", "save-economics=rig"}) {
    const DriverRun run = run_driver({"start", step});
    EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 2) << step;
    EXPECT_TRUE(run.lines.empty()) << step;
  }
  const std::vector<std::function<void(Json&)>> broken_settings = {
      [](Json& s) { s.erase("mrr_api_key"); },
      [](Json& s) { s["extra"] = "x"; },
      [](Json& s) { s["first_nonce"] = "1"; },
      [](Json& s) { s["service_key"] = "not base64"; },
      [](Json& s) { s["held_rig"] = held_rig_42(); s["held_rig"].erase("proof_id"); },
      [](Json& s) { s["held_rig"] = held_rig_42(); s["held_rig"]["listing"] = Json::object(); },
      [](Json& s) { s["pacing_clock_file"] = 5; },
  };
  for (std::size_t i = 0; i < broken_settings.size(); ++i) {
    const DriverRun run = run_driver({"start"}, "", broken_settings[i]);
    EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 2) << i;
  }
  // A clock file that is not there stops the driver before the worker starts.
  const DriverRun no_clock =
      run_driver({"start"}, "", [this](Json& s) { s["pacing_clock_file"] = dir_.path() + "/no-such-clock"; });
  EXPECT_TRUE(WIFEXITED(no_clock.wait_status) && WEXITSTATUS(no_clock.wait_status) == 1) << no_clock.wait_status;
  EXPECT_TRUE(no_clock.lines.empty());
  EXPECT_FALSE(std::filesystem::exists(profile()));
}

}  // namespace
}  // namespace bw
