// The preparation commands through the real dispatcher on a natively
// created profile: each reaches the guided preparation, not a stand-in,
// and ends with its sentence; a cancel of another preparation changes
// nothing.

#include <gtest/gtest.h>

#include "app/account/preparation/preparation_flow.h"
#include "client/http/http_agent.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/temp_dir.h"
#include "fake_gate_dispatcher.h"

namespace bw {
namespace {

// No marketplace is reached here: every read is refused before a request.
class NoOwnerReads final : public OwnerReadAccess {
 public:
  StorageResult<OwnerReadGrant> reserve_owner_read(HandleProfile&) override {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  StorageResult<OwnerReadGrant> reserve_candidate_read(HandleProfile&, const CredentialDocument&) override {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  StorageStatus record_mrr_backoff(HandleProfile&, std::uint64_t) override { return Ok<StorageError>(); }
};

class PreparationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto log = std::make_shared<SeamLog>();
    dispatcher_ = worker_test::fake_gate_dispatcher(
        protection_, random_, log,
        ProfileAccountParts{fake_account_roles(log),
                            std::make_unique<HttpsMrrOwnerApi>(MrrLink{agent_, wall_, "https://127.0.0.1:9"}),
                            std::make_unique<NoOwnerReads>(), &clock_});
    worker_test::show_no_profile(worker_);
  }

  void run(WorkerCommand command) {
    auto result = dispatcher_->handle_worker_command(worker_, command, control_, shutdown_);
    ASSERT_TRUE(result) << static_cast<int>(result.error().kind);
  }
  PreparationStatus preparation() const { return worker_.shared_status->copy()->preparation; }

  testing::TempDir dir_{"bw-preparation"};
  testing::ScriptedRandom random_;
  UserProtection protection_{dir_.path() + "/user-key", random_};
  testing::FakeClock wall_{1'800'000'000};
  HttpAgent agent_ = build_http_agent_with_config(HttpAgentConfig{});
  testing::FakeClock clock_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  ProfileWorker worker_;
  CommandControl control_ = new_command_control();
  std::atomic<bool> shutdown_{false};
};

TEST_F(PreparationCommands, EachCommandReachesThePreparationWithItsSentence) {
  run(CreateProfile{dir_.path() + "/profile"});

  // A fresh profile has no marketplace credentials yet.
  run(Account{account_command::StartPreparation{{"102", "101"}}});
  EXPECT_EQ(worker_.snapshot.status_text, kPrepareCredentialsMissingText);
  EXPECT_EQ(preparation().number, 1u);
  EXPECT_EQ(preparation().state, 9u);
  EXPECT_EQ(preparation().blocking_reason, std::optional<std::uint8_t>(1));

  run(Account{account_command::StartPreparation{{"101", "0101"}}});
  EXPECT_EQ(worker_.snapshot.status_text, kInvalidScopeText);
  EXPECT_EQ(preparation().number, 2u);
  EXPECT_EQ(preparation().state, 10u);

  // A confirmation or a step of preparation 1 is stale now.
  run(Account{account_command::ConfirmRigNames{std::string(64, 'a'), 1, true}});
  run(Account{account_command::ContinuePreparation{1}});
  EXPECT_EQ(worker_.snapshot.status_text, kInvalidScopeText);

  run(Account{account_command::CancelPreparation{1}});
  EXPECT_EQ(preparation().state, 10u);
  run(Account{account_command::CancelPreparation{2}});
  EXPECT_EQ(worker_.snapshot.status_text, kPreparationCancelledText);
  EXPECT_EQ(preparation().state, 11u);
}

}  // namespace
}  // namespace bw
