// The owner's data read again on the role's own schedule, and the
// readiness summary and the history lists that follow the open profile.

#include "app/worker/owner_data_reads.h"

#include <atomic>
#include <limits>

#include "app/account/session/account_session.h"
#include "app/presentation/history_view.h"
#include "app/interfaces/no_profile_views.h"
#include "app/presentation/profile_history_source.h"
#include "app/account/preparation/profile_preparation.h"
#include "app/worker/handle_profile.h"
#include "app/worker/open_account_session.h"
#include "app/worker/pricing_environment_source.h"
#include "app/worker/public_feed_settings.h"
#include "app/worker/owner_refresh.h"
#include "app/interfaces/profile_status.h"
#include "app/worker/readiness_summary.h"
#include "app/worker/session_pricing_account.h"
#include "profile/operations/older_database_check.h"

namespace bw {

void OwnerDataReads::clear_owner_refresh_schedule() {
  schedule_ = {};
  parts_.fallback.clear_owner_refresh_schedule();
}

StorageStatus OwnerDataReads::refresh_profile_state(ProfileWorker& worker, HandleProfile& profile,
                                                    std::uint8_t mode) {
  OwnerRefreshContext context{worker.owner_view, parts_.owner_api, parts_.owner_access, parts_.clock};
  const std::atomic<bool> never_stopped{false};
  return bw::refresh_profile_state(worker, context, schedule_, &profile,
                                   mode > 2 ? OwnerRefreshMode::Command : static_cast<OwnerRefreshMode>(mode), 0, {},
                                   never_stopped, parts_.clock->monotonic());
}

StorageStatus OwnerDataReads::paced_owner_refresh(ProfileWorker& worker, HandleProfile& held,
                                                  const std::atomic<bool>& stop, std::chrono::nanoseconds now) {
  OwnerRefreshContext context{worker.owner_view, parts_.owner_api, parts_.owner_access, parts_.clock};
  worker.published_state_changed = true;
  StorageStatus refreshed =
      bw::refresh_profile_state(worker, context, schedule_, &held, OwnerRefreshMode::PacedRetry, 0, {}, stop, now);
  // The window shows the rigs the snapshot carries: a read the tick retried
  // reaches it as a command's read does, not only the status line.
  worker.snapshot.known_rigs = describe_owner_view_or_default(*worker.owner_view);
  return refreshed;
}

bool OwnerDataReads::owner_refresh_due(std::chrono::nanoseconds now) const {
  return schedule_.state == OwnerRefreshSchedule::State::Paced && schedule_.retry_at && now >= *schedule_.retry_at;
}

StorageStatus OwnerDataReads::pace_next_read(OwnerViewHolder& view, std::uint64_t seconds) {
  return schedule_paced_retry(schedule_, view, seconds, parts_.clock->monotonic());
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
// the account brought since, and the current activity the account's own
// lists, so no Refresh is needed for them; the notice takes what the sealed
// files' digest check found since.
void relabel_open_history(ProfileWorker& worker, ProfileHandle& handle) {
  if (worker.snapshot.profile_status != status_byte(WorkerProfileStatus::Open) || !worker.shared_status ||
      !worker.owner_view) {
    return;
  }
  const SharedStatus shared = worker.shared_status->copy().value_or(build_no_profile_account_view());
  const std::uint64_t before = worker.history_view.published.revision;
  relabel_history_view(worker.history_view, shared, worker.pricing_view,
                       describe_owner_view_or_default(*worker.owner_view));
  ProfileHistorySource source(handle);
  follow_archive_check(worker.history_view, source, shared, worker.pricing_view);
  if (worker.history_view.published.revision == before) return;
  worker.snapshot.history = worker.history_view.published;
  worker.published_state_changed = true;
}

}  // namespace

StorageStatus OwnerDataReads::build_pricing_readiness_summary(ProfileWorker& worker, HandleProfile* profile,
                                                              bool refresh_history) {
  OpenAccountSession& account = parts_.session;
  if (profile == nullptr) {
    account.set_credentials_present(false);
    build_no_profile_summary(worker);
    return Ok<StorageError>();
  }
  HandleProfile& held = *profile;
  SessionReadiness session;
  // The kept session is read before anything below asks the session.
  session.account_session = [&account, &worker, &held](std::uint64_t generation) {
    auto kept = account.keep_retained_session(worker, held, generation);
    account.sync_signed_client(worker);
    return kept;
  };
  session.signed_in = [&account] { return account.session_current(); };
  session.credentials_present = account.has_saved_credentials(held);
  session.public_feed_running = parts_.feed.public_feed_running();
  session.now = parts_.clock->unix_seconds();
  session.rotation_failure = parts_.pricing.rotation_failure();
  if (held.older_database()) session.older_database_hold = older_database_sentence(*held.older_database());
  // The page offers Review, or the refresh Review needs, while every rig of
  // the policy has its lease and signed listing, and on the very rig choice
  // Review makes: the same client, session and prepared context.
  session.scope_authority = [&pricing = parts_.pricing, &held](const AutomationPolicy& policy) {
    return pricing.scope_authority(held, policy);
  };
  session.unpriced_scope = [&pricing = parts_.pricing](const AutomationPolicy& policy) {
    return pricing.unpriced_scope(policy);
  };
  // Each runnable target's rental grant, as the account session classifies it now.
  session.find_grant = [&account](std::string_view rig_id, PricingCurrency currency) -> std::optional<GrantStatus> {
    AccountState& state = account.state();
    if (state.clock == nullptr || !state.shared_status) return std::nullopt;
    const ActiveGrant grant = find_active_grant(account.runtime().session, account_context_of(state), rig_id,
                                                pricing_currency_text(currency));
    if (!grant.found) return std::nullopt;
    return GrantStatus{grant.rental_id, grant.ends_at, grant.context_code};
  };
  if (worker.shared_status) {
    account.adopt_status(worker);
    if (auto progress = parts_.preparation.progress({account.state(), account.runtime()})) {
      session.preparation_progress = progress->text;
      if (session.now && progress->seconds <= std::numeric_limits<std::uint64_t>::max() - *session.now) {
        session.preparation_due = *session.now + progress->seconds;
      }
    }
  }
  BW_TRY_STATUS(build_profile_readiness_summary(worker, held.handle(), session));
  if (refresh_history) {
    refresh_open_history(worker, held.handle());
  } else {
    relabel_open_history(worker, held.handle());
  }
  return Ok<StorageError>();
}

}  // namespace bw
