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

#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/crash/crash_checks.h"
#include "testing/fault_point_child.h"
#include "testing/temp_dir.h"

namespace bw::crash_test {
namespace {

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

std::size_t committed_steps(std::size_t last, Death death);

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
    if (i == last && death == Death::InFrameBeforeCommit) arm_fault_point("checked_write_before_commit");
    if (i == last && death == Death::InFrameAfterCommit) arm_fault_point("checked_write_after_commit");
    const OpenPriceExecution* current = find_execution(executions, kExecutionId);
    auto done = road[i].run(*store, current);
    if (!done.ok()) ::_exit(kStepFailed + static_cast<int>(i));
    executions = done->executions;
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
    ASSERT_TRUE(killed_at_fault_point(status))
        << "child status " << status;
  } else {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}

std::size_t committed_steps(std::size_t last, Death death) {
  return death == Death::InFrameBeforeCommit ? last : last + 1;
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
      {"after the provider claim write has returned", "provider_claim", Death::KilledAfter,
       S::ProviderClaimRecorded},
      {"inside the write outcome write, before its COMMIT", "write_outcome",
       Death::InFrameBeforeCommit, S::ProviderClaimRecorded},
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
}  // namespace bw::crash_test
