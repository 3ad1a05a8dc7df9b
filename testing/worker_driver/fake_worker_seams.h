/*
 * Lets a test run the dispatcher without real storage, accounts or network roles behind it. The
 * test sets public fields, the dispatcher calls the overrides through the base interfaces, and the
 * fakes append to a shared SeamLog. Handing one log to the profile operations, the storage gate
 * and FakeAccountRoles puts their calls in a single sequence, so order across seams can be
 * compared too. Neither the fields nor the log has a lock: set answers before the command that
 * needs them is submitted, and read records after its event.
 */
#pragma once
// Fakes of the dispatcher's seams: profile operations, the app-local storage
// record and the account roles. Each records what was called, in order,
// and answers as the test set it. The dispatcher runs on the worker thread,
// so tests read the records only after the command's event arrived.

#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"
#include "app/worker/worker_seams.h"
#include "testing/worker_driver/scratch_profiles.h"

namespace bw {

// Shared by pointer between the fakes and the test. An append on the worker thread may reallocate
// the vector, so a read that overlaps it is a data race and not merely a stale view.
struct SeamLog {
  // Entries are plain text that tests compare with, such as "tick" or "tick with binding";
  // rewording one where it is pushed changes what the tests must look for.
  std::vector<std::string> calls;
  bool saw(const std::string& call) const;
};

// Every profile it opens is a new empty one made in `profiles_folder`,
// which must outlive them.
class FakeProfileOperations final : public ProfileOperations {
 public:
  // The folder goes on to ScratchProfiles, which places its user key and the numbered profile
  // folders below it, so it has to exist before this fake is built.
  FakeProfileOperations(std::shared_ptr<SeamLog> log, std::string profiles_folder)
      : log_(std::move(log)), profiles_(std::move(profiles_folder)) {}
  std::optional<StorageError> fail;  // every operation that opens a profile fails with it
  bool credentials_load = false;
  // Kept apart from `fail`, which concerns opening only, so a profile can open normally and a
  // later settings save can still be made to fail.
  std::optional<StorageError> settings_fail;
  std::string last_parent;  // initialize_new_profile's bound parent
  // Both records own their text, so they stay readable after the arguments of the call are gone.
  std::string last_name;

  OpenedProfileResult open_native_profile(const std::filesystem::path& folder) override;
  OpenedProfileResult initialize_new_profile(BoundDirectory& parent, const std::string& name) override;
  OpenedProfileResult recover_initialization(const std::filesystem::path& folder) override;
  OpenedProfileResult recover_credential_selection(const std::filesystem::path& folder) override;
  OpenedProfileResult drive_migration_cutover(const MigrationRequest& request,
                                              const std::optional<std::string>& interrupted_folder,
                                              const CommandControl& control) override;
  OpenedProfileResult run_copy_import(StorageGate& storage, bool approved, const CommandControl& control) override;
  bool load_mrr_credentials(HandleProfile& profile) override;
  StorageStatus set_automatic_updates(ProfileHandle& profile, std::uint64_t generation, bool enabled) override;
  StorageStatus save_display_currency(ProfileHandle& profile, std::uint64_t generation,
                                      DisplayCurrencyChoice currency) override;
  StorageStatus save_public_connections(ProfileHandle& profile, std::uint64_t generation, bool enabled,
                                        std::uint8_t count) override;
  // What the price history removal answers, and what it was asked.
  std::optional<StorageError> removal_fail;
  // The braces value-initialise the answer, so a test that doesn't care about the removal's result
  // need not fill it in.
  PriceHistoryRemoval removal{};
  // Zero is also the starting value of this field and the next, so finding zero does not prove
  // that a removal was asked for; check the log for that.
  std::uint64_t removal_generation = 0;
  std::uint32_t removal_through = 0;
  // Optional, so that a call without a backups folder differs from one with an empty path. It is
  // also empty before the first call.
  std::optional<std::string> removal_backups;
  StorageResult<PriceHistoryRemoval> remove_old_price_history(ProfileHandle& profile, std::uint64_t generation,
                                                              std::uint32_t through,
                                                              const std::optional<std::string>& backups_folder) override;
  // What resolving a sealed history file answers, and what it was asked.
  std::optional<StorageError> resolution_fail;
  // Answer and error are separate fields, as with the removal above: the error is an optional that
  // starts empty, while the resolution holds a value from the start.
  SealedHistoryResolution resolution{};
  std::optional<std::filesystem::path> resolution_folder;
  // Starts at zero like `removal_generation`, so the same caution applies before reading a zero as
  // a recorded segment.
  std::uint32_t resolution_segment = 0;
  StorageResult<SealedHistoryResolution> resolve_sealed_history_file(
      ProfileHandle& profile, std::uint64_t generation, std::uint32_t segment,
      const std::optional<std::filesystem::path>& backup_folder) override;

 private:
  OpenedProfileResult opened(const std::string& origin);
  std::shared_ptr<SeamLog> log_;
  // The counter behind the folder names lives in this member: the first profile is "profile-1",
  // the next "profile-2". Two fakes over the same folder would both begin at "profile-1", so give
  // each fake a folder of its own.
  ScratchProfiles profiles_;
};

// Answers from plain fields that are independent of each other. The defaults describe storage that
// is created with both bindings intact, but with no record, no layout and no import offer; a test
// has to set a combination that makes sense together.
class FakeStorageGate final : public StorageGate {
 public:
  explicit FakeStorageGate(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  bool record = false;
  bool created = true;
  bool offer_ready = false;
  bool binding_intact = true;
  bool import_binding_intact = true;
  std::optional<StorageRefusal> create_refusal;
  // The admitted layout, when a test gives one.
  std::optional<AdmittedLayout> layout;

  // Setting `record` does not supply a layout: with `record` true and `layout` empty, this returns
  // true while admitted_layout() still returns null. The inline getters here leave no entry in the
  // log, so queries do not clutter the recorded order.
  bool has_record() const override { return record; }
  // Points into the optional itself. Changes the dispatcher makes through the pointer show up in
  // `layout`, and resetting `layout` while the pointer is held leaves it dangling.
  AdmittedLayout* admitted_layout() override { return layout ? &*layout : nullptr; }
  bool storage_created() const override { return created; }
  bool copy_import_offer_ready() const override { return offer_ready; }
  bool check_storage_binding() override;
  std::optional<StorageRefusal> create_app_local_storage() override;
  bool check_import_binding() override;

 private:
  std::shared_ptr<SeamLog> log_;
};

// One fake per account role, all writing the same log.
class FakePublicFeed final : public PublicFeedRole {
 public:
  explicit FakePublicFeed(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  bool feed_running = false;
  bool feed_accepts = true;

  // Reads the field without logging, so how often the dispatcher asks does not affect the recorded
  // calls.
  bool public_feed_running() const override { return feed_running; }
  void drop_public_feed() override;
  bool set_public_feed_active(bool enabled, std::uint8_t count) override;
  void set_public_feed_currency(std::uint8_t currency) override;

 private:
  std::shared_ptr<SeamLog> log_;
};

class FakeOwnerData final : public OwnerDataRole {
 public:
  explicit FakeOwnerData(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  // Two errors, so a test can choose which of the two operations fails instead of failing both at
  // once.
  std::optional<StorageError> summary_fail;
  std::optional<StorageError> refresh_fail;

  void clear_owner_refresh_schedule() override;
  StorageStatus refresh_profile_state(ProfileWorker& worker, HandleProfile& profile, std::uint8_t mode) override;
  // Takes the profile by pointer, where refresh_profile_state takes a reference: a summary can be
  // requested with no profile, a refresh cannot.
  StorageStatus build_pricing_readiness_summary(ProfileWorker& worker, HandleProfile* profile,
                                                bool refresh_history) override;

 private:
  std::shared_ptr<SeamLog> log_;
};

class FakeCredentials final : public CredentialRole {
 public:
  explicit FakeCredentials(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  bool retains_confirmation = false;
  // Starts as the successful outcome. This fake has outcomes to choose from but no StorageError
  // field like the one in FakeOwnerData.
  CredentialOutcome credential_outcome = CredentialOutcome::Saved;
  std::string owner_text_after_save = "Loaded 2 owned rigs.";

  bool retain_uncertain_confirmation() override;
  StorageResult<CredentialOutcome> validate_and_save_credentials(ProfileWorker& worker, HandleProfile& profile,
                                                                 CredentialSource source, std::uint64_t generation,
                                                                 const std::atomic<bool>& shutdown) override;

 private:
  std::shared_ptr<SeamLog> log_;
};

// Has no field for a test to set, so a test cannot select a failure here the way it can with
// FakeOwnerData.
class FakeHistory final : public HistoryRole {
 public:
  explicit FakeHistory(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  StorageStatus build_history_view(HistoryState& view, const HistoryReadings& readings, ProfileHandle& profile,
                                   std::uint8_t kind) override;

 private:
  std::shared_ptr<SeamLog> log_;
};

// Like FakeHistory it offers nothing to set; checking and cancelling a review are separate calls
// of the role.
class FakeExtensionReview final : public ExtensionReviewRole {
 public:
  explicit FakeExtensionReview(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  StorageStatus check_extension_review(ProfileWorker& worker, ProfileHandle& profile,
                                       const ReviewRentalExtension& review) override;
  StorageStatus cancel_rental_extension_review(ProfileWorker& worker, ProfileHandle& profile,
                                               const CancelRentalExtensionReview& cancel) override;

 private:
  std::shared_ptr<SeamLog> log_;
};

// The role has one overload per command type, and the argument's type picks among the six here.
// All of them funnel into handled(), which keeps the logging and the answer in one place.
class FakePricingCommands final : public PricingCommandsRole {
 public:
  explicit FakePricingCommands(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  bool pricing_enabled = false;

  // The command parameter is unnamed and not passed on, here and in the overloads below. handled()
  // therefore cannot tell a SavePolicy from a StopAutomaticPricing, nor see the values a command
  // carried.
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const SavePolicy&,
                                       const std::atomic<bool>&) override {
    return handled(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const SaveEconomics&,
                                       const std::atomic<bool>&) override {
    return handled(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const ReviewPrice&,
                                       const std::atomic<bool>&) override {
    return handled(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const ApplyReviewedPrice&,
                                       const std::atomic<bool>&) override {
    return handled(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const TurnOnAutomaticPricing&,
                                       const std::atomic<bool>&) override {
    return handled(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const StopAutomaticPricing&,
                                       const std::atomic<bool>&) override {
    return handled(worker);
  }
  StorageResult<bool> automatic_pricing_enabled(ProfileHandle& profile) override;
  StorageStatus stop_automation(ProfileHandle& profile) override;
  void drop_pending_review(PricingView& shown) override;

 private:
  // Every pricing command is logged and answers the same sentence.
  StorageStatus handled(ProfileWorker& worker);

  std::shared_ptr<SeamLog> log_;
};

// Sequence, activity and renewal are three unrelated fields. Nothing stops a test from reporting
// an active preparation with sequence 0, so set them together when the dispatcher reads more than
// one.
class FakePreparation final : public PreparationRole {
 public:
  explicit FakePreparation(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  std::uint64_t current_preparation = 0;
  bool preparation_is_active = false;
  bool renewal = false;

  bool renewal_in_progress() const override { return renewal; }
  std::uint64_t preparation_sequence() const override { return current_preparation; }
  bool preparation_active() const override { return preparation_is_active; }
  void cancel_pricing_preparation(const std::shared_ptr<SharedStatusCell>& shared_status,
                                  std::uint64_t sequence) override;
  StorageStatus advance_preparation_confirmation(ProfileWorker& worker, HandleProfile& profile,
                                                 const AccountCommand& command, const CommandControl& control,
                                                 const std::atomic<bool>& shutdown) override;

 private:
  std::shared_ptr<SeamLog> log_;
};

class FakeAccountTick final : public AccountTickRole {
 public:
  explicit FakeAccountTick(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  // What the next tick reports to the dispatcher.
  AccountTickReport tick_report;

  void reset_account_state() override;
  // Returns at once, without looking at the time, the profile or the shutdown flag. Of its
  // arguments only the presence of the storage binding leaves a trace.
  AccountTickReport run_profile_tick(ProfileWorker& worker, HandleProfile* profile,
                                     StorageGate* storage_binding, const std::atomic<bool>& shutdown,
                                     std::chrono::nanoseconds now) override {
    (void)worker, (void)profile, (void)shutdown, (void)now;
    // The two texts let a test check whether the dispatcher passed its gate along. The log pointer
    // is used unchecked, so the fake must be built with a real log.
    log_->calls.push_back(storage_binding != nullptr ? "tick with binding" : "tick");
    // Hands the report out once and puts a default one back. If a test sets `tick_report` and
    // three ticks run, the first returns it and the other two return an empty report; a plain copy
    // would repeat the same news on every tick. This writes the field on the worker thread, so
    // setting it while a tick may run is a race.
    return std::exchange(tick_report, AccountTickReport{});
  }
  void run_account_tick(ProfileWorker& worker, HandleProfile* profile, const std::atomic<bool>& shutdown,
                        std::chrono::nanoseconds now) override;

 private:
  std::shared_ptr<SeamLog> log_;
};

// The fakes of every role over one log, as a test sets and reads them.
struct FakeAccountRoles {
  // Each of the eight fakes copies the shared pointer, so the log lives as long as any of them and
  // the caller keeps its own handle for reading.
  explicit FakeAccountRoles(const std::shared_ptr<SeamLog>& log)
      : feed(log), owner(log), credentials(log), history(log), extension(log), pricing(log), preparation(log),
        tick(log) {}
  FakePublicFeed feed;
  FakeOwnerData owner;
  FakeCredentials credentials;
  FakeHistory history;
  FakeExtensionReview extension;
  FakePricingCommands pricing;
  FakePreparation preparation;
  FakeAccountTick tick;
};

// The roles of `fakes`, which they keep alive.
AccountRoles fake_account_roles(std::shared_ptr<FakeAccountRoles> fakes);
// Fresh fakes over `log`.
AccountRoles fake_account_roles(const std::shared_ptr<SeamLog>& log);

}  // namespace bw
