// The readiness summary and the history lists read from the open profile.

#include "app/worker/profile_account_services.h"

#include <atomic>
#include <limits>

#include "app/account/session/account_session.h"
#include "app/pricing/review/reviewable_rig.h"
#include "app/presentation/history_view.h"
#include "app/interfaces/no_profile_views.h"
#include "app/presentation/profile_history_source.h"
#include "app/worker/handle_profile.h"
#include "app/interfaces/profile_status.h"
#include "app/worker/public_market_snapshot.h"
#include "app/worker/session_pricing_account.h"

namespace bw {

StorageStatus ProfileAccountServices::build_history_view(ProfileWorker& worker, OpenedProfile& profile,
                                                         std::uint8_t kind) {
  if (kind > static_cast<std::uint8_t>(HistoryLoadKind::MoreActivity)) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  if (held == nullptr) return parts_.session->build_history_view(worker, profile, kind);
  ProfileHistorySource source(held->handle());
  const SharedStatus shared = worker.shared_status->copy().value_or(build_no_profile_account_view());
  bw::build_history_view(worker.history_view, source, static_cast<HistoryLoadKind>(kind), shared,
                         worker.pricing_view, describe_owner_view_or_default(*worker.owner_view));
  return Ok<StorageError>();
}

namespace {

// The history lists follow the open profile after each summary; they are
// read again only when its generation moved.
void refresh_open_history(ProfileWorker& worker, ProfileHandle& handle) {
  if (worker.snapshot.profile_status != status_byte(WorkerProfileStatus::Open) ||
      !worker.snapshot.profile_generation) {
    worker.history_view = build_no_profile_history_view();
    worker.snapshot.history = worker.history_view.published;
    return;
  }
  ProfileHistorySource source(handle);
  const SharedStatus shared = worker.shared_status->copy().value_or(build_no_profile_account_view());
  const std::uint64_t before = worker.history_view.published.revision;
  refresh_history_view(worker.history_view, source, worker.snapshot.installation_id,
                       *worker.snapshot.profile_generation, shared, worker.pricing_view,
                       describe_owner_view_or_default(*worker.owner_view));
  worker.snapshot.history = worker.history_view.published;
  if (worker.history_view.published.revision != before) worker.published_state_changed = true;
}

// The tick's summaries read no journal; the rows only take the rig names
// the account brought since, so no Refresh is needed for them.
void relabel_open_history(ProfileWorker& worker) {
  if (worker.snapshot.profile_status != status_byte(WorkerProfileStatus::Open) || !worker.shared_status ||
      !worker.owner_view) {
    return;
  }
  const SharedStatus shared = worker.shared_status->copy().value_or(build_no_profile_account_view());
  const std::uint64_t before = worker.history_view.published.revision;
  relabel_history_view(worker.history_view, shared, worker.pricing_view,
                       describe_owner_view_or_default(*worker.owner_view));
  if (worker.history_view.published.revision == before) return;
  worker.snapshot.history = worker.history_view.published;
  worker.published_state_changed = true;
}

}  // namespace

StorageStatus ProfileAccountServices::build_pricing_readiness_summary(ProfileWorker& worker, OpenedProfile* profile,
                                                                      bool refresh_history) {
  if (profile == nullptr) {
    credentials_present_ = false;
    build_no_profile_summary(worker);
    return Ok<StorageError>();
  }
  auto* held = dynamic_cast<HandleProfile*>(profile);
  if (held == nullptr) return parts_.session->build_pricing_readiness_summary(worker, profile, true);
  bind_opened_session(worker, *held);
  SessionReadiness session;
  session.credentials_present = has_saved_credentials(*held);
  session.public_feed_running = feed_->running();
  session.now = parts_.clock->unix_seconds();
  session.rotation_failure = rotation_retry_.failure_sentence();
  // The page offers Review, or the refresh Review needs, on the very rig
  // choice Review makes: the same client, session and prepared context.
  if (account_) sync_signed_client(worker);
  session.review_context_ready = [this, held](const AutomationPolicy& policy) {
    if (!account_ || account_state_.clock == nullptr || !account_state_.shared_status || parts_.clock == nullptr) {
      return false;
    }
    static const std::atomic<bool> never{false};
    SessionPricingAccount account(SessionPricingParts{account_->session, account_state_, installation_client_id_,
                                                      parts_.service_client_id, false, held_session_.get(), *held,
                                                      nullptr, nullptr, never});
    return first_reviewable_rig(policy, account, *parts_.clock).has_value();
  };
  if (worker.shared_status) {
    account_state_.shared_status = worker.shared_status;
    if (auto progress = preparation_.progress({account_state_, *account_})) {
      session.preparation_progress = progress->text;
      if (session.now && progress->seconds <= std::numeric_limits<std::uint64_t>::max() - *session.now) {
        session.preparation_due = *session.now + progress->seconds;
      }
    }
  }
  auto built = build_profile_readiness_summary(worker, held->handle(), session);
  if (!built) return built;
  if (refresh_history) {
    refresh_open_history(worker, held->handle());
  } else {
    relabel_open_history(worker);
  }
  return Ok<StorageError>();
}

}  // namespace bw
