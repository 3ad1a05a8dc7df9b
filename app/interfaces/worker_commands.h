#pragma once
// The commands the window sends to the profile worker, in their fixed order.
// Other parts of the system name some of them differently; the names used
// here are the worker's. Aliases: ConfirmRigNames = ConfirmPreparation,
// ControllerAction = ControlRig, PendingControllerOperation =
// CheckPendingOperation.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/interfaces/display_currency_choice.h"
#include "core/economics/owner_economics_wire.h"
#include "core/pricing/automation_controls.h"
#include "core/util/secret_bytes.h"

namespace bw {

// ---- Account commands (handled by the account flow; CancelPreparation by
// the dispatcher itself). In a namespace of their own: the profile layer
// has its own PendingControllerOperation record.
namespace account_command {
struct StartPreparation {
  std::vector<std::string> rig_ids;  // ascending text order
};
struct ContinuePreparation {
  std::uint64_t preparation_sequence = 0;
};
struct CancelPreparation {
  std::uint64_t preparation_sequence = 0;
};
struct ConfirmRigNames {
  std::string scope_digest;
  std::uint64_t preparation_sequence = 0;
  bool confirmed = false;
};
struct RefreshObservation {
  std::vector<std::string> rig_ids;
};
struct ReconcileObservation {};
struct ControllerAction {
  std::string rig_id;
  std::uint8_t action = 0;  // 0 acquire, 1 renew, 2 stop
  std::uint64_t controller_generation = 0;
};
struct PendingControllerOperation {
  std::string rig_id;
  std::string request_id;
};
struct VerifyRigs {
  std::vector<std::string> rig_ids;
  bool renewal = false;
};
struct ConfirmRigVerification {
  bool confirmed = false;
  // The key of the verification the owner was shown (see
  // shown_verification_key); the worker refuses when it changed since.
  // None: a caller that showed nothing and confirms what is current.
  std::optional<std::string> shown_verification{};
};
struct CancelRigVerification {};
// Starts a new account session for this installation with the maker's
// service, once the owner has approved the installation there.
struct SignIn {};
}  // namespace account_command

using AccountCommand =
    std::variant<account_command::StartPreparation, account_command::ContinuePreparation,
                 account_command::CancelPreparation, account_command::ConfirmRigNames,
                 account_command::RefreshObservation, account_command::ReconcileObservation,
                 account_command::ControllerAction, account_command::PendingControllerOperation,
                 account_command::VerifyRigs, account_command::ConfirmRigVerification,
                 account_command::CancelRigVerification, account_command::SignIn>;

// ---- Pricing-control commands (handled by the pricing controller).
struct SavePolicy {
  AutomationControls controls;  // the per-change cap among them
  std::vector<RigBounds> bounds;
  std::uint64_t profile_generation = 0;
  // The scope: the listed rigs, or every eligible rig when there is no list.
  std::optional<std::vector<std::string>> rig_ids{};
};
struct SaveEconomics {
  OwnerEconomicsWire economics;
  std::uint64_t profile_generation = 0;
  std::string rig_id{};  // the rig whose economics these are
};
struct TurnOnAutomaticPricing {
  std::uint64_t profile_generation = 0;
  std::uint64_t expected_automation_revision = 0;
};
struct StopAutomaticPricing {
  std::uint64_t profile_generation = 0;
  std::uint64_t expected_automation_revision = 0;
};
struct ReviewPrice {
  std::uint64_t profile_generation = 0;
};
struct ApplyReviewedPrice {
  std::string recommendation_id;
  std::uint64_t profile_generation = 0;
};

using PricingControlCommand = std::variant<SavePolicy, SaveEconomics, TurnOnAutomaticPricing, StopAutomaticPricing,
                                           ReviewPrice, ApplyReviewedPrice>;

// ---- The twenty-one worker commands.
struct Account {
  AccountCommand command;
};
struct LoadHistory {
  std::uint8_t section = 0;  // 0 refresh, 1 more price, 2 more automation, 3 more activity
};
struct PricingControl {
  PricingControlCommand command;
};
struct ReviewRentalExtension {
  std::string rig;
  std::string hours;
  std::string minutes;
  std::uint64_t profile_generation = 0;
};
struct CancelRentalExtensionReview {
  std::string review_id;  // the prepared review's identifier
  std::uint64_t profile_generation = 0;
};
struct OpenProfile {
  std::filesystem::path profile_folder;
};
struct CreateProfile {
  std::filesystem::path profile_folder;
};
struct RecoverInitialization {
  std::filesystem::path profile_folder;
};
struct RecoverCredentialSelection {
  std::filesystem::path profile_folder;
};
// The migration form: the backups go into a new folder inside
// `backup_parent`; an empty `nonce_store_path` means the admitted storage's.
struct MigrateProfile {
  std::filesystem::path profile_folder;
  std::filesystem::path nonce_store_path;
  std::filesystem::path backup_parent;
  bool approved = false;
};
struct RecoverMigration {
  std::filesystem::path profile_folder;
  std::filesystem::path nonce_store_path;
  std::filesystem::path backup_parent;
  bool approved = false;
  std::filesystem::path recovery_folder;  // the interrupted migration's
};
struct ImportProfileCopy {
  bool approved = false;
};
// The key and the secret live in wiping storage for the command's whole
// life, also when it is refused or never delivered.
struct SaveCredentials {
  SecretText api_key;
  SecretText api_secret;
  std::uint64_t profile_generation = 0;
};
struct SelectCredentialFile {
  std::filesystem::path credential_file;
  std::uint64_t profile_generation = 0;
  bool plaintext = false;  // the owner chose a plaintext credentials file
};
struct SetAutomaticUpdates {
  std::uint64_t profile_generation = 0;
  bool enabled = false;
};
struct SetDisplayCurrency {
  std::uint64_t profile_generation = 0;
  DisplayCurrencyChoice currency = DisplayCurrencyChoice::USD;
};
struct SetPublicConnections {
  std::uint64_t profile_generation = 0;
  std::optional<std::uint8_t> connections;  // none: the default; else 1 to 8
};
struct SetMarketDisplayCurrency {
  std::uint8_t currency = 0;  // 0 BTC, 1 LTC, 2 DOGE, 3 ETH, 4 BCH
};
struct RefreshProfile {};
struct CloseProfile {};
// The owner confirmed removing the sealed price history segments up to
// `through` (the oldest first; the newest is always kept).
struct RemoveOldPriceHistory {
  std::uint64_t profile_generation = 0;
  std::uint32_t through = 0;
};
// The owner's answer to a missing or damaged sealed history file: restored
// from the folder the owner chose (a backup), or set aside for good when
// there is none.
struct ResolveSealedHistoryFile {
  std::uint64_t profile_generation = 0;
  std::uint32_t segment = 0;
  std::optional<std::filesystem::path> backup_folder;
};

// The owner goes on with a customer.sqlite3 older than the nonce store:
// the sends it lacks, as many as Settings showed, stay out of History.
struct AcceptOlderDatabase {
  std::uint64_t profile_generation = 0;
  std::uint64_t missing_changes = 0;
};

using WorkerCommand =
    std::variant<Account, LoadHistory, PricingControl, ReviewRentalExtension, CancelRentalExtensionReview,
                 OpenProfile, CreateProfile, RecoverInitialization, RecoverCredentialSelection, MigrateProfile,
                 RecoverMigration, ImportProfileCopy, SaveCredentials, SelectCredentialFile, SetAutomaticUpdates,
                 SetDisplayCurrency, SetPublicConnections, SetMarketDisplayCurrency, RefreshProfile, CloseProfile,
                 RemoveOldPriceHistory, ResolveSealedHistoryFile, AcceptOlderDatabase>;

inline constexpr std::size_t kWorkerCommandCount = 23;

// The position of command type T in WorkerCommand.
template <class T, class V = WorkerCommand>
struct CommandIndex;
template <class T, class... Ts>
struct CommandIndex<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool matches[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
      if (matches[i]) return i;
    }
    return sizeof...(Ts);
  }();
};
template <class T>
inline constexpr std::size_t command_index = CommandIndex<T>::value;
static_assert(std::variant_size_v<WorkerCommand> == kWorkerCommandCount);

// The commands the window may ask to stop, by name: a command added to
// WorkerCommand is not stoppable until it is listed here.
inline constexpr std::array kStoppableCommandIndexes = {command_index<Account>, command_index<MigrateProfile>,
                                                        command_index<RecoverMigration>,
                                                        command_index<ImportProfileCopy>};

// Whether the window may ask the command to stop, by variant index.
inline constexpr std::array<bool, kWorkerCommandCount> kStoppableCommands = [] {
  std::array<bool, kWorkerCommandCount> stoppable{};
  for (const std::size_t index : kStoppableCommandIndexes) stoppable.at(index) = true;
  return stoppable;
}();

inline bool is_stoppable_command(const WorkerCommand& command) { return kStoppableCommands[command.index()]; }

}  // namespace bw
