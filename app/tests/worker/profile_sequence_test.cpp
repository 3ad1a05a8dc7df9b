// The worker's command sequence as the application runs it: the admitted
// app-local storage, the real dispatcher and the production account
// services (owner reads reserved in the storage's own nonce store) against
// the fake marketplace. Create, save credentials, refresh, close and open,
// then open again after a restart; each step's status byte and text.

#include "production_worker.h"

namespace bw::worker_test {
namespace {

class ProfileSequence : public ProductionWorker {};

constexpr const char* kRefreshed = "Read-only MiningRigRentals refresh complete: 2 owned rigs.";
constexpr const char* kPaced =
    "MiningRigRentals safety pacing is active. Saved data remains visible; the read-only owner refresh will retry "
    "automatically in 36 seconds.";

TEST_F(ProfileSequence, CreateSaveRefreshCloseOpenAndReopenAfterARestart) {
  ASSERT_EQ(first_command_, FirstProfileCommand::CreateProfile);
  // The first open of fresh storage asks for it to be created explicitly.
  run(OpenProfile{profile_folder_});
  expect_state(S::CreateOrChoose,
               "Create this installation's app-local storage explicitly. All data will stay in the data folder "
               "beside this application.",
               std::nullopt, false);

  run(CreateProfile{profile_folder_});
  expect_state(S::Open, "New local profile created. Add your API credentials below.", 0, false);
  EXPECT_TRUE(std::filesystem::is_directory(profile_folder_));
  EXPECT_EQ(fake_mrr_->requests().size(), 0u);

  run(good_pair(0));
  expect_state(S::Open,
               std::string(dispatch_texts::kCredentialsSaved) + kRefreshed, 1, true);
  EXPECT_EQ(mrr_calls("/whoami"), 1u);

  run(RefreshProfile{});
  expect_state(S::Open, kRefreshed, 1, true);
  const OwnerView owner = worker_.owner_view->copy();
  EXPECT_EQ(owner.account, std::optional<std::string>(fake_mrr_->account().userid));
  ASSERT_EQ(owner.rigs.size(), 2u);
  EXPECT_EQ(owner.rigs[1].rig_id, "102");

  run(CloseProfile{});
  expect_state(S::NoProfile, "Choose your saved profile or explicitly create a new one.", std::nullopt, false);
  EXPECT_EQ(worker_.owner_view->copy().phase, 0);

  // Opened again with its saved credentials. The nonce store, opened anew,
  // cannot know whether the last read is still in flight, so the owner
  // read waits out the marketplace's pacing first; the refresh after it
  // reads the owner data.
  run(OpenProfile{profile_folder_});
  expect_state(S::Open, kPaced, 1, true);
  run(RefreshProfile{});
  expect_state(S::Open, kRefreshed, 1, true);

  // After a restart the admission says open, and the profile opens with
  // its credentials as before.
  start_worker();
  ASSERT_EQ(first_command_, FirstProfileCommand::OpenProfile);
  run(OpenProfile{profile_folder_});
  expect_state(S::Open, kPaced, 1, true);
  run(RefreshProfile{});
  expect_state(S::Open, kRefreshed, 1, true);

  // Every marketplace call was signed with a nonce above the last one the
  // marketplace accepted (it refuses any other), and none wrote anything.
  EXPECT_EQ(fake_mrr_->writes_applied(), 0u);
  EXPECT_EQ(mrr_calls("/whoami"), 4u);  // save, refresh, refresh, refresh
  expect_no_stand_in();
}

// The commands that open a profile refuse while one is open, and a path
// other than the admitted folder is refused before anything is opened.
TEST_F(ProfileSequence, TheAdmittedFolderAloneOpens) {
  run(CreateProfile{profile_folder_});
  run(CreateProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.status_text, "Close the current profile before opening another one.");
  run(OpenProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.status_text, "Close the current profile before opening another one.");
  run(CloseProfile{});

  for (const std::string& other : {profile_folder_ + "/inner", world_.path("elsewhere")}) {
    SCOPED_TRACE(other);
    auto refused = send(OpenProfile{other});
    ASSERT_FALSE(refused);
    EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::NoProfile));
  }
  run(OpenProfile{profile_folder_ + "/"});  // a trailing separator is the same folder
  expect_state(S::Open, "Saved profile opened. Read-only owner data is available independently of paid automation.",
               0, false);
  expect_no_stand_in();
}

// A pair the marketplace refuses saves nothing: the generation stays, the
// profile reopens without credentials, and the good pair still saves.
TEST_F(ProfileSequence, RefusedCredentialsLeaveTheProfileAsItWas) {
  run(CreateProfile{profile_folder_});
  fake_mrr_->fail_next(testing::FakeMrrFault::Status401, "", "/whoami");
  run(good_pair(0));
  expect_state(S::Open, "MiningRigRentals rejected these credentials. No credentials were saved.", 0, false);
  run(CloseProfile{});
  run(OpenProfile{profile_folder_});
  expect_state(S::Open, "Saved profile opened. Read-only owner data is available independently of paid automation.",
               0, false);
  // The refused probe may still be in flight for the reopened nonce store:
  // the save waits, saves nothing, and goes through once the wait is over.
  auto paced = send(good_pair(0));
  ASSERT_FALSE(paced);
  EXPECT_EQ(paced.error().profile.kind, ProfileErrorKind::ProviderWait);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(0));
  run(good_pair(0));
  expect_state(S::Open, std::string(dispatch_texts::kCredentialsSaved) + kRefreshed, 1, true);
  // A stale generation is a conflict and saves nothing.
  auto stale = send(good_pair(0));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().profile.kind, ProfileErrorKind::Conflict);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(1));
  expect_no_stand_in();
}

}  // namespace
}  // namespace bw::worker_test
