// A child process walks the journal road of one listing execution and dies
// at a chosen point: killed between two writes, or stopped inside the write
// frame just before or just after COMMIT. The parent then opens the store
// afresh: the whole store must verify, the generation and the execution's
// state must be those of the last committed step, and once the provider
// claim is recorded no write may lead back to a send.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "profile/store/fault_point.h"
#include "profile/tests/crash/journal_road.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using namespace crash_test;
using S = ExecutionState;

enum class Death : std::uint8_t {
  KilledAfter,       // SIGKILL once the step has returned
  InFrameBeforeCommit,  // stopped after the table write, before COMMIT
  InFrameAfterCommit,   // stopped right after COMMIT, before the frame returns
  CopiedThenKilled,  // the store files copied once the step returned, then SIGKILL
};

const char* death_name(Death d) {
  switch (d) {
    case Death::KilledAfter: return "killed after";
    case Death::InFrameBeforeCommit: return "before commit of";
    case Death::InFrameAfterCommit: return "after commit of";
    case Death::CopiedThenKilled: return "copied after";
  }
  return "?";
}

constexpr int kStepFailed = 40;  // + step index

void copy_store_files(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  for (const char* name : {"customer.sqlite3", "customer.sqlite3-journal"}) {
    const fs::path source = fs::path(from) / name;
    if (fs::exists(source)) fs::copy_file(source, fs::path(to) / name);
  }
}

// The child's whole life: the road up to `last`, then the death. Never
// returns.
[[noreturn]] void walk_and_die(const std::string& folder, std::size_t last, Death death,
                               const std::string& copy_to) {
  const std::vector<RoadStep> road = listing_road();
  auto store = open_customer_database(folder);
  if (!store.ok()) ::_exit(kStepFailed - 1);
  std::vector<OpenPriceExecution> executions;
  for (std::size_t i = 0; i <= last; ++i) {
    if (i == last && death == Death::InFrameBeforeCommit) arm_fault_point("profile_write_before_commit");
    if (i == last && death == Death::InFrameAfterCommit) arm_fault_point("profile_write_after_commit");
    const OpenPriceExecution* current = find_execution(executions, kExecutionId);
    auto done = road[i].run(*store, current);
    if (!done.ok()) ::_exit(kStepFailed + static_cast<int>(i));
    executions = std::move(done->executions);
  }
  if (death == Death::CopiedThenKilled) copy_store_files(folder, copy_to);
  ::kill(::getpid(), SIGKILL);
  ::_exit(kStepFailed - 2);
}

// Forks the child and waits for it; true when it died the way asked.
void run_child(const std::string& folder, std::size_t last, Death death,
               const std::string& copy_to = {}) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Nothing of the child may return into the test runner.
    try {
      walk_and_die(folder, last, death, copy_to);
    } catch (...) {
      ::_exit(kStepFailed - 3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const bool in_frame = death == Death::InFrameBeforeCommit || death == Death::InFrameAfterCommit;
  if (in_frame) {
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFaultPointExitCode)
        << "child status " << status;
  } else {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}

struct Expected {
  std::uint64_t generation = kStartedGeneration;
  std::optional<ExecutionState> state;  // none: no execution yet
  std::int64_t pricing_rows = 0;
  std::int64_t completed_rows = 0;
};

// What the store must hold once the steps before `committed` have committed.
Expected expected_after(std::size_t committed) {
  const std::vector<RoadStep> road = listing_road();
  Expected e;
  e.generation = kStartedGeneration + committed;
  for (std::size_t i = 0; i < committed; ++i) {
    if (road[i].state) e.state = road[i].state;
    const std::string name = road[i].name;
    if (name == "claim request stored" || name == "settle request stored") ++e.pricing_rows;
    if (name == "settle reply stored") ++e.completed_rows;
  }
  return e;
}

std::size_t committed_steps(std::size_t last, Death death) {
  return death == Death::InFrameBeforeCommit ? last : last + 1;
}

std::optional<ProfileErrorKind> kind_of(const auto& result) {
  if (result.ok()) return std::nullopt;
  return result.error().kind;
}

std::uint64_t generation_of(CustomerDatabase& store) { return stored_generation(store); }

// Every write that could lead to a second send, tried on the reopened store:
// each is refused and leaves the store as it was.
void expect_no_second_send(CustomerDatabase& store, const OpenPriceExecution& execution) {
  const ListingWorld& w = road_world();
  const std::uint64_t generation = generation_of(store);
  // The send reservation's own demand: state 3 after a server claim that
  // was not recovered.
  EXPECT_EQ(kind_of(build_listing_provider_claim(execution, kHexD, 8, kRoadAt, road_signer())),
            ProfileErrorKind::Binding);
  // No not-sent end once the provider claim is recorded.
  const std::string post_claim =
      stage_test::sign_reply([&] {
        Json r = w.not_sent_reply(&w.claimed_not_sent, &kClaimId);
        r["request_id"] = std::string(pending_request_id(w.claimed_not_sent));
        return r;
      }())
          .dump();
  EXPECT_EQ(kind_of(build_not_sent_terminal(execution, w.claimed_not_sent, verified_reply(post_claim),
                                            kRoadAt, road_signer())),
            ProfileErrorKind::Binding);
  // The same phases signed past the builders reach the tables, which refuse
  // them: the provider claim cell is written once, and the not-sent end is
  // no state after a provider claim.
  struct Forced {
    const char* what;
    ExecutionPhase phase;
    const char* payload;
  };
  for (const Forced& f : {Forced{"second provider claim", ExecutionPhase::ProviderClaim, "provider"},
                          Forced{"not sent after the provider claim", ExecutionPhase::Terminal,
                                 "t_post_claim"},
                          Forced{"not sent claim start", ExecutionPhase::ClaimStarted,
                                 "claim_not_sent"}}) {
    SCOPED_TRACE(f.what);
    auto append = sign_price_state_envelope(execution, f.phase, kRoadAt, w.payloads.at(f.payload),
                                            road_signer());
    ASSERT_TRUE(append.ok());
    EXPECT_TRUE(kind_of(append_phase(store, std::move(append).value())).has_value());
    EXPECT_EQ(generation_of(store), generation);
  }
  // No new execution for the rig while this one is open.
  PreparedListingExecutionV2 other = w.road.execution;
  other.execution_id = "execution-second-0001";
  auto second = build_prepared_listing_phase(other, kKeyHash, kRoadAt, road_signer());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(kind_of(append_phase(store, std::move(second).value())), ProfileErrorKind::Pending);
  EXPECT_EQ(generation_of(store), generation);
  auto after = verify_store(store);
  ASSERT_TRUE(after.ok());
  const OpenPriceExecution* same = find_execution(*after, kExecutionId);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->state, execution.state);
  EXPECT_EQ(after->size(), 1U);
}

bool at_or_after_provider_claim(ExecutionState s) {
  return s == S::ProviderClaimRecorded || s == S::WriteOutcomeRecorded ||
         s == S::ReadbackRecorded || s == S::SettlementRecorded || s == S::WriteOutcomeUnknown;
}

// The fresh open after the child is gone, and every promise checked on it.
void expect_reopened(const std::string& folder, const Expected& e) {
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  auto executions = verify_store(*store);
  ASSERT_TRUE(executions.ok()) << profile_error_debug_text(executions.error());
  EXPECT_EQ(generation_of(*store), e.generation);
  EXPECT_EQ(pricing_rows(*store, false), e.pricing_rows);
  EXPECT_EQ(pricing_rows(*store, true), e.completed_rows);
  const OpenPriceExecution* execution = find_execution(*executions, kExecutionId);
  if (!e.state) {
    EXPECT_EQ(execution, nullptr);
    return;
  }
  ASSERT_NE(execution, nullptr);
  EXPECT_EQ(execution->state, *e.state);
  if (at_or_after_provider_claim(execution->state)) {
    expect_no_second_send(*store, *execution);
  } else if (execution->state == S::ServerClaimRecorded) {
    // Nothing was sent: the send may still be reserved from here.
    EXPECT_TRUE(build_listing_provider_claim(*execution, kHexD, 7, kRoadAt, road_signer()).ok());
  }
}

std::size_t step_index(const char* name) {
  const std::vector<RoadStep> road = listing_road();
  for (std::size_t i = 0; i < road.size(); ++i) {
    if (std::string(road[i].name) == name) return i;
  }
  ADD_FAILURE() << "no step " << name;
  return 0;
}

class JournalCrash : public ::testing::Test {
 protected:
  void SetUp() override { prepare_store(dir_.path()); }

  void die_and_reopen(std::size_t last, Death death) {
    SCOPED_TRACE(std::string(death_name(death)) + " " + listing_road()[last].name);
    run_child(dir_.path(), last, death);
    expect_reopened(dir_.path(), expected_after(committed_steps(last, death)));
  }

  testing::TempDir dir_{"bw-crash"};
};

struct KillPoint {
  const char* name;
  const char* step;
  Death death;
  ExecutionState state;
};

// The named kill points of the road, each on a store of its own.
TEST(JournalCrashPoints, EachKillPointReopensToItsState) {
  const std::vector<KillPoint> points = {
      {"K1 after the prepared commit", "prepared", Death::KilledAfter, S::PreparedOnly},
      {"K2 after the claim request is stored", "claim request stored", Death::KilledAfter,
       S::PreparedOnly},
      {"K3 after the claim start", "claim_started", Death::KilledAfter, S::ClaimStarted},
      {"K4 after the server claim", "server_claim", Death::KilledAfter, S::ServerClaimRecorded},
      {"K5 inside the provider claim write, before its COMMIT", "provider_claim",
       Death::InFrameBeforeCommit, S::ServerClaimRecorded},
      {"K6 right after the provider claim COMMIT", "provider_claim", Death::InFrameAfterCommit,
       S::ProviderClaimRecorded},
      {"K7 after the provider claim write has returned", "provider_claim", Death::KilledAfter,
       S::ProviderClaimRecorded},
      {"K8/K9 before the write outcome is recorded", "write_outcome", Death::InFrameBeforeCommit,
       S::ProviderClaimRecorded},
      {"K10 after the write outcome", "write_outcome", Death::KilledAfter, S::WriteOutcomeRecorded},
      {"K10 after the readback", "readback", Death::KilledAfter, S::ReadbackRecorded},
      {"K11 after the settle reply is stored", "settle reply stored", Death::KilledAfter,
       S::ReadbackRecorded},
      {"K11 inside the settlement write", "settlement", Death::InFrameBeforeCommit,
       S::ReadbackRecorded},
      {"after the settlement", "settlement", Death::KilledAfter, S::SettlementRecorded},
      {"after the terminal phase", "terminal", Death::KilledAfter, S::TerminalSettled},
  };
  for (const KillPoint& p : points) {
    SCOPED_TRACE(p.name);
    testing::TempDir dir("bw-crash");
    prepare_store(dir.path());
    const std::size_t last = step_index(p.step);
    run_child(dir.path(), last, p.death);
    const Expected e = expected_after(committed_steps(last, p.death));
    ASSERT_EQ(e.state, p.state);
    expect_reopened(dir.path(), e);
  }
}

// K12: stopped between the table write and COMMIT of every step, the next
// open rolls the hot journal back to the previous generation.
TEST_F(JournalCrash, StoppedBeforeEveryCommitKeepsThePreviousGeneration) {
  const std::size_t steps = listing_road().size();
  for (std::size_t last = 0; last < steps; ++last) {
    testing::TempDir dir("bw-crash");
    prepare_store(dir.path());
    SCOPED_TRACE(listing_road()[last].name);
    run_child(dir.path(), last, Death::InFrameBeforeCommit);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/customer.sqlite3-journal"));
    expect_reopened(dir.path(), expected_after(last));
  }
}

// K13: the files as they are right after the provider claim COMMIT returns,
// opened elsewhere, hold the provider claim.
TEST_F(JournalCrash, CopyTakenAfterTheProviderClaimCommitKeepsIt) {
  testing::TempDir copy("bw-crash-copy");
  const std::size_t last = step_index("provider_claim");
  run_child(dir_.path(), last, Death::CopiedThenKilled, copy.path());
  const Expected e = expected_after(last + 1);
  ASSERT_EQ(e.state, S::ProviderClaimRecorded);
  expect_reopened(copy.path(), e);
}

// The whole road, killed after its last step, ends settled and closed: a new
// execution for the rig is no longer refused.
TEST_F(JournalCrash, CompletedRoadSurvivesAndFreesTheRig) {
  const std::size_t last = listing_road().size() - 1;
  die_and_reopen(last, Death::KilledAfter);
  auto store = open_customer_database(dir_.path());
  ASSERT_TRUE(store.ok());
  PreparedListingExecutionV2 next = road_world().road.execution;
  next.execution_id = "execution-second-0001";
  auto prepared = build_prepared_listing_phase(next, kKeyHash, kRoadAt, road_signer());
  ASSERT_TRUE(prepared.ok());
  auto done = append_phase(*store, std::move(prepared).value());
  ASSERT_TRUE(done.ok()) << profile_error_debug_text(done.error());
  EXPECT_EQ(done->executions.size(), 2U);
}

// K14: a seeded random point of death over many runs.
TEST(JournalCrashRandom, SeededRandomPointsKeepEveryPromise) {
  constexpr int kRuns = 24;
  std::mt19937 random(20261219);
  const std::size_t steps = listing_road().size();
  std::uniform_int_distribution<std::size_t> pick_step(0, steps - 1);
  std::uniform_int_distribution<int> pick_death(0, 2);
  for (int run = 0; run < kRuns; ++run) {
    const std::size_t last = pick_step(random);
    const Death death = static_cast<Death>(pick_death(random));
    SCOPED_TRACE("run " + std::to_string(run) + ": " + death_name(death) + " " +
                 listing_road()[last].name);
    testing::TempDir dir("bw-crash");
    prepare_store(dir.path());
    run_child(dir.path(), last, death);
    expect_reopened(dir.path(), expected_after(committed_steps(last, death)));
  }
}

}  // namespace
}  // namespace bw
