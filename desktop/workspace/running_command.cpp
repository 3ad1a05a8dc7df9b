/*
 * Maps a command to a fixed name by visiting its variant. CommandName covers the outer kinds;
 * Account and PricingControl each wrap a second variant, which AccountName and PricingName
 * resolve. No state is kept. All names share one flat space, so a new one must differ from those
 * in the other structs too, unless controls should treat both commands alike.
 */
#include "desktop/workspace/running_command.h"

#include <variant>

#include "desktop/texts/qt_text.h"

namespace bw {
namespace {

// One name per kind of command; the names QML compares with.
struct AccountName {
  // Starting and continuing share one name, so a control that compares with it treats both as the
  // same work.
  QString operator()(const account_command::StartPreparation&) const { return QStringLiteral("preparation"); }
  QString operator()(const account_command::ContinuePreparation&) const { return QStringLiteral("preparation"); }
  QString operator()(const account_command::CancelPreparation&) const { return QStringLiteral("cancel-preparation"); }
  QString operator()(const account_command::ConfirmRigNames&) const { return QStringLiteral("confirm-names"); }
  QString operator()(const account_command::RefreshObservation&) const { return QStringLiteral("refresh-observation"); }
  QString operator()(const account_command::ReconcileObservation&) const {
    return QStringLiteral("reconcile-observation");
  }
  // A lease change makes only its own rig's row unavailable.
  QString operator()(const account_command::ControllerAction& c) const {
    // The id follows a single space, so rigs 101 and 102 get different names, and a comparison has
    // to build exactly the same text.
    return QStringLiteral("rig-control ") + text_of(c.rig_id);
  }
  // Unlike the lease change above, this name carries no rig id.
  QString operator()(const account_command::PendingControllerOperation&) const {
    return QStringLiteral("check-pending");
  }
  QString operator()(const account_command::VerifyRigs&) const { return QStringLiteral("verify-rigs"); }
  QString operator()(const account_command::ConfirmRigVerification&) const {
    return QStringLiteral("confirm-verification");
  }
  QString operator()(const account_command::CancelRigVerification&) const {
    return QStringLiteral("cancel-verification");
  }
  QString operator()(const account_command::SignIn&) const { return QStringLiteral("sign-in"); }
};

// std::visit needs an overload for each alternative and the same return type from all of them, so
// a pricing command added to the variant without a line here does not compile.
struct PricingName {
  QString operator()(const SavePolicy&) const { return QStringLiteral("save-policy"); }
  QString operator()(const SaveEconomics&) const { return QStringLiteral("save-economics"); }
  QString operator()(const TurnOnAutomaticPricing&) const { return QStringLiteral("turn-on"); }
  QString operator()(const StopAutomaticPricing&) const { return QStringLiteral("stop-automatic"); }
  QString operator()(const ReviewPrice&) const { return QStringLiteral("review"); }
  QString operator()(const ApplyReviewedPrice&) const { return QStringLiteral("apply"); }
};

struct CommandName {
  // The wrapper has no name of its own: an Account holding CancelPreparation comes out as
  // "cancel-preparation".
  QString operator()(const Account& c) const { return std::visit(AccountName{}, c.command); }
  // The section is left out, so a refresh and a request for more of one list look the same here.
  QString operator()(const LoadHistory&) const { return QStringLiteral("load-history"); }
  QString operator()(const PricingControl& c) const { return std::visit(PricingName{}, c.command); }
  QString operator()(const ReviewRentalExtension&) const { return QStringLiteral("extension-review"); }
  QString operator()(const CancelRentalExtensionReview&) const { return QStringLiteral("cancel-extension-review"); }
  QString operator()(const OpenProfile&) const { return QStringLiteral("open-profile"); }
  QString operator()(const CreateProfile&) const { return QStringLiteral("create-profile"); }
  // Names here need not match the action words: "recover-init" from the window runs as
  // "recover-initialization", while "recover-keys" is the same in both.
  QString operator()(const RecoverInitialization&) const { return QStringLiteral("recover-initialization"); }
  QString operator()(const RecoverCredentialSelection&) const { return QStringLiteral("recover-keys"); }
  // Migrating, recovering a migration and importing a copy count as one activity.
  QString operator()(const MigrateProfile&) const { return QStringLiteral("migration"); }
  QString operator()(const RecoverMigration&) const { return QStringLiteral("migration"); }
  QString operator()(const ImportProfileCopy&) const { return QStringLiteral("migration"); }
  QString operator()(const SaveCredentials&) const { return QStringLiteral("save-credentials"); }
  QString operator()(const SelectCredentialFile&) const { return QStringLiteral("save-credentials"); }
  QString operator()(const SetAutomaticUpdates&) const { return QStringLiteral("automatic-updates"); }
  QString operator()(const SetDisplayCurrency&) const { return QStringLiteral("display-currency"); }
  QString operator()(const SetPublicConnections&) const { return QStringLiteral("public-connections"); }
  QString operator()(const SetMarketDisplayCurrency&) const { return QStringLiteral("market-currency"); }
  QString operator()(const RefreshProfile&) const { return QStringLiteral("refresh-profile"); }
  QString operator()(const CloseProfile&) const { return QStringLiteral("close-profile"); }
  QString operator()(const RemoveOldPriceHistory&) const { return QStringLiteral("remove-history"); }
  // Restoring from a folder and setting the file aside both send this command, so both run under
  // one name.
  QString operator()(const ResolveSealedHistoryFile&) const { return QStringLiteral("sealed-history"); }
  QString operator()(const AcceptOlderDatabase&) const { return QStringLiteral("older-database"); }
};

}  // namespace

QString running_command_name(const WorkerCommand& command) { return std::visit(CommandName{}, command); }

}  // namespace bw
