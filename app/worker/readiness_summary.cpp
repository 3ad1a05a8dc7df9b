#include "app/worker/readiness_summary.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/interfaces/no_profile_views.h"
#include "app/pricing/reconciliation/interrupted_apply.h"
#include "app/worker/history_removal_offer.h"
#include "app/worker/settle_disk_full.h"
#include "app/worker/snapshot_pricing_controls.h"
#include "profile/automation/checks/cycle_records.h"
#include "profile/documents/presentation_settings.h"
#include "profile/automation/checks/result_reads.h"
#include "profile/economics/economics_journal.h"
#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/operations/archive_space/profile_space.h"
#include "profile/operations/automation/readers_in_transaction.h"
#include "profile/price_journal/archive/archive_open_sentences.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/price_journal/tables/road_room.h"

namespace bw {
namespace {

constexpr std::uint8_t kStatusOpen = 2;
constexpr std::uint8_t kDefaultPublicConnections = 4;
constexpr std::uint16_t kUnresolvedPageSize = 50;

void store_profile_record(ProfileWorker& worker, const ProfileState& state, const SessionReadiness& session) {
  WorkerSnapshot& shown = worker.snapshot;
  const ProfileDocument& document = state.snapshot.document;
  shown.profile_status = kStatusOpen;
  shown.profile_generation = state.snapshot.generation;
  shown.credentials_configured = session.credentials_present;
  shown.installation_id = document.identity.installation_id;
  shown.automatic_updates = document.automatic_updates;
  // A pricing currency an earlier document kept is not a choice: shown as USD.
  shown.display_currency = parse_display_currency_choice(display_currency_text(document.presentation.display_currency))
                               .value_or(DisplayCurrencyChoice::USD);
  if (!session.public_feed_running) {
    const std::optional<std::uint8_t>& saved = document.presentation.public_connections;
    shown.market.public_connections = saved.value_or(kDefaultPublicConnections);
    // The Market page marks the saved choice at once; a feed started later
    // reports the same one.
    shown.public_feed.connections_configured = saved.has_value();
    shown.public_feed.configured_connections = saved.value_or(0);
  }
}

void store_pending_controller_operations(ProfileWorker& worker, const ProfileState& state) {
  std::vector<SavedControllerOperation> rows;
  rows.reserve(state.controller_operations.size());
  for (const PendingControllerOperation& op : state.controller_operations) {
    rows.push_back({op.rig_id, op.request_id, std::to_string(op.generation_prepared), op.mutation.account_id});
  }
  // A poisoned lock keeps the old list.
  worker.shared_status->update([&](SharedStatus& status) { status.saved_controller_operations = std::move(rows); });
}

// The economics of the first policy rig with a complete bound: present
// with the owner's record, synchronized when the service holds it and no
// local change waits. And every rig's, which the form shows for the rig
// the owner chooses.
struct EconomicsFlags {
  bool present = false;
  bool synchronized = false;
  std::optional<OwnerEconomicsWire> wire;
  std::optional<economics::EconomicsState> all;  // none when the journal could not be read
};
EconomicsFlags economics_of(SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier,
                            const AutomationPolicy* policy) {
  const economics::EconomicsSnapshot snapshot{state.snapshot.document.economics_journal_head,
                                              state.snapshot.generation};
  EconomicsFlags out;
  auto all = economics::complete_economics_replay(db, snapshot, verifier);
  // A failed economics read leaves the economics absent; it fails nothing.
  if (!all) return out;
  out.all = std::move(*all);
  if (!policy) return out;
  auto bound = std::find_if(policy->bounds.begin(), policy->bounds.end(),
                            [](const RigBounds& b) { return b.minimum && b.maximum; });
  if (bound == policy->bounds.end()) return out;
  auto found = out.all->find(bound->rig_id);
  if (found == out.all->end() || !found->second.owner_economics) return out;
  const economics::RigEconomicsState& rig = found->second;
  out.present = true;
  out.synchronized = rig.server.has_value() && !rig.pending_put.has_value();
  out.wire = rig.owner_economics;
  return out;
}

// Everything the summary reads, from one verified load of the profile.
struct SummaryReads {
  std::optional<AutomationPolicy> current;
  AutomationHead head;
  std::optional<AutomationPolicy> head_policy;
  UnresolvedResultPage unresolved;
  EconomicsFlags economics;
  PriceJournalUsage journal;
  std::uint32_t cycle_written = 0;  // members the open cycle wrote and settled
  std::optional<ProfileSpace> space;  // none when the folder or volume could not be read
};

ProfileResult<SummaryReads> read_summary(SqliteConnection& db, const ProfileState& state,
                                         const InstallationVerifier& verifier) {
  const std::uint64_t generation = state.snapshot.generation;
  SummaryReads reads;
  BW_TRY(auto current, latest_automation_policy_digest(db, generation));
  reads.current = std::move(current);
  BW_TRY(auto head, read_automation_head(db));
  reads.head = std::move(head);
  if (reads.head.policy_digest) {
    BW_TRY(auto loaded, read_automation_policy(db, generation, *reads.head.policy_digest));
    reads.head_policy = std::move(loaded);
  }
  BW_TRY_STATUS(check_result_generations(db, generation));
  BW_TRY(auto unresolved, list_unresolved_automation_results(db, generation, std::nullopt, kUnresolvedPageSize));
  reads.unresolved = std::move(unresolved);
  reads.economics = economics_of(db, state, verifier, reads.current ? &*reads.current : nullptr);
  BW_TRY(auto journal, read_price_journal_usage(db));
  reads.journal = journal;
  // The Auto line counts the running cycle's writes as each member settles.
  if (reads.head.active_cycle_id) {
    BW_TRY(auto results, read_cycle_results_in_tx(db, state.snapshot, *reads.head.active_cycle_id));
    reads.cycle_written = static_cast<std::uint32_t>(std::count_if(results.begin(), results.end(), [](const AutomationResult& r) {
      return r.resolution && r.resolution->outcome == ResultOutcome::Applied;
    }));
  }
  return reads;
}

struct LoadedSummary {
  ProfileState state;
  SummaryReads reads;
};

// One admitted body: the verified state (with its executions) and every
// read of the summary. A failure of the load itself revokes the handle, as
// a failed state read does; a failure of a read after it leaves the handle
// usable and hands the loaded state back through `loaded`.
StorageResult<LoadedSummary> load_summary(ProfileHandle& handle, std::optional<ProfileState>& loaded) {
  bool reader_failed = false;
  auto read = handle.run_admitted_body<LoadedSummary>(
      BodyFailureRule::Keep,
      [&](CustomerDatabase& store, const ProfileAdmission& admission,
          const ProfileLoadChecks& checks) -> ProfileResult<LoadedSummary> {
        BW_TRY(auto state, load_checked_state(store, admission, checks));
        BW_TRY(auto verifier, load_installation_verifier(state.snapshot.document.identity));
        auto reads = read_summary(store.connection(), state, verifier);
        if (!reads) {
          reader_failed = true;
          loaded = std::move(state);
          return Err{reads.error()};
        }
        // A failed look at the disk leaves the figures absent; it fails nothing.
        if (auto space = read_profile_space(store.directory(), store.file())) reads->space = std::move(*space);
        return LoadedSummary{std::move(state), std::move(*reads)};
      });
  if (!read && !reader_failed) handle.revoke();
  return read;
}

std::optional<std::uint64_t> next_evaluation_of(const AutomationHead& head) {
  if (!head.due_at && !head.backoff_until) return std::nullopt;
  return std::max(head.due_at.value_or(0), head.backoff_until.value_or(0));
}

// An Apply left unfinished by an earlier run is named with the hold it
// causes; once it was reconciled by itself, its outcome leads the sentence
// until the owner's next pricing command. An open cycle's unfinished write
// is the cycle's own to reconcile, and is named the same way.
void say_interrupted_apply(ProfileWorker& worker, const PriceExecutionList& executions, bool cycle_open,
                           const SessionReadiness& session) {
  const OpenPriceExecution* open = find_interrupted_apply(executions);
  const bool signed_in = session.signed_in && session.signed_in();
  worker.interrupted_apply.reset();
  worker.interrupted_automatic_write.reset();
  if (open != nullptr && !cycle_open) worker.interrupted_apply = describe_interrupted_apply(*open, signed_in);
  if (open != nullptr && cycle_open) {
    worker.interrupted_automatic_write = describe_interrupted_automatic_write(*open, signed_in);
  }
  std::string& sentence = worker.pricing_readiness.sentence;
  if (worker.interrupted_apply) {
    sentence += (sentence.empty() ? "" : " ") + *worker.interrupted_apply;
  } else if (worker.interrupted_automatic_write) {
    sentence += (sentence.empty() ? "" : " ") + *worker.interrupted_automatic_write;
  } else if (worker.apply_reconciled) {
    sentence = *worker.apply_reconciled + (sentence.empty() ? "" : " ") + sentence;
  }
}

// `more` said after `text`, a space between them.
void append_sentence(std::string& text, const std::string& more) { text += (text.empty() ? "" : " ") + more; }

// Open executions and unresolved results are the unresolved work that
// holds pricing. The state holds every execution; only one not yet
// terminal is work.
bool holds_pending_work(const PriceExecutionList& executions, const UnresolvedResultPage& unresolved) {
  const bool open_execution = std::any_of(executions.begin(), executions.end(),
                                          [](const OpenPriceExecution& e) { return !e.is_terminal(); });
  return open_execution || !unresolved.results.empty() || unresolved.next_after;
}

// What the readiness sentence and the pricing controls are worked out from.
ReadinessInputs readiness_inputs_of(const SummaryReads& reads, const SessionReadiness& session, bool pending_work,
                                    bool review_current) {
  const AutomationHead& head = reads.head;
  ReadinessInputs in;
  in.current_policy = reads.current.has_value() ? &*reads.current : nullptr;
  in.head_policy = reads.head_policy ? &*reads.head_policy : nullptr;
  in.automatic_enabled = head.enabled;
  in.active_cycle = head.active_cycle_id.has_value();
  in.cycle_written = reads.cycle_written;
  in.pending_work = pending_work;
  in.owner_hold = session.older_database_hold;
  in.pricing_held = pending_work || in.owner_hold.has_value();
  in.scope_authority_current =
      in.current_policy != nullptr && session.scope_authority && session.scope_authority(*in.current_policy);
  if (in.current_policy != nullptr && !in.scope_authority_current && session.unpriced_scope) {
    in.unpriced = session.unpriced_scope(*in.current_policy);
  }
  in.economics_present = reads.economics.present;
  in.economics_synchronized = reads.economics.synchronized;
  in.review_current = review_current;
  if (head.enabled) {
    in.preparation_progress = session.preparation_progress;
    in.preparation_due = session.preparation_due;
  }
  in.next_evaluation = next_evaluation_of(head);
  in.find_grant = session.find_grant;
  return in;
}

// The archive's figures and the sealed history's faults for the archive
// screen; answers the warning of a disk that could no longer take the
// next seal of the journal, if it is said.
std::optional<std::string> show_archive_space(ProfileWorker& worker, ProfileHandle& handle,
                                              const SummaryReads& reads) {
  worker.snapshot.archive_space.reset();
  if (!reads.space) return std::nullopt;
  ArchiveSpaceView space{reads.space->live_bytes, reads.space->segments.size(), reads.space->segment_bytes,
                         reads.space->free_bytes};
  const ArchiveOpenReport& report = handle.archive().report_so_far();
  std::vector<std::string> fault_sentences = segment_fault_sentences(report);
  for (std::size_t n = 0; n < report.faults.size() && n < fault_sentences.size(); ++n) {
    space.history_faults.push_back({report.faults[n].record.number, std::move(fault_sentences[n])});
  }
  // One sentence for the entries set aside and one for the history given
  // up, however many there are.
  for (auto note : {set_aside_sentence(report), given_up_sentence(report)}) {
    if (note) space.history_file_notes.push_back(std::move(*note));
  }
  space.segments_set_aside = report.given_up.size();
  offer_old_history_removal(space, handle, !reads.unresolved.results.empty());
  worker.snapshot.archive_space = space;
  if (auto percent = disk_need_percent(*reads.space)) return disk_space_warning(*reads.space, *percent);
  return std::nullopt;
}

// The pricing controls as the readiness leaves them, with the notices the
// readiness text gave.
void store_pricing_controls(ProfileWorker& worker, const ReadinessInputs& in, const SummaryReads& reads,
                            std::uint64_t generation, std::optional<std::string> journal_notice,
                            std::optional<std::string> disk_notice) {
  const EconomicsFlags& economics = reads.economics;
  worker.snapshot.pricing_controls = build_pricing_controls_state(
      {in, worker.pricing_readiness, reads.head, worker.pricing_view, generation,
       economics.wire ? &*economics.wire : nullptr, economics.all ? &*economics.all : nullptr});
  worker.snapshot.pricing_controls.journal_notice = std::move(journal_notice);
  worker.snapshot.pricing_controls.disk_notice = std::move(disk_notice);
  worker.snapshot.pricing_controls.pricing_rows_left =
      reads.journal.pricing_rows < kMaxPricingRows ? kMaxPricingRows - reads.journal.pricing_rows : 0;
}

}  // namespace

void build_no_profile_summary(ProfileWorker& worker) {
  worker.settle_held_by_full_disk = false;
  worker.interrupted_apply.reset();
  worker.interrupted_automatic_write.reset();
  worker.apply_reconciled.reset();
  worker.pricing_view = build_no_profile_pricing_view();
  worker.pricing_readiness = {};
  worker.pricing_loaded = false;
  worker.history_view = build_no_profile_history_view();
  worker.snapshot.pricing = worker.pricing_view;
  worker.snapshot.history = worker.history_view.published;
  worker.snapshot.pricing_controls = {};
  worker.snapshot.archive_space.reset();
}

StorageStatus build_profile_readiness_summary(ProfileWorker& worker, ProfileHandle& handle,
                                              const SessionReadiness& session) {
  // One verified load gives the record, the executions and every read
  // below; the summary writes nothing.
  std::optional<ProfileState> partial;
  auto loaded = load_summary(handle, partial);
  if (!loaded) {
    // What a read before the failing one would have written stays written.
    if (partial) {
      store_profile_record(worker, *partial, session);
      store_pending_controller_operations(worker, *partial);
    }
    return Err{loaded.error()};
  }
  const ProfileState* state = &loaded->state;
  store_profile_record(worker, *state, session);
  store_pending_controller_operations(worker, *state);
  if (session.account_session) {
    BW_TRY_STATUS(session.account_session(state->snapshot.generation));
  }
  const SummaryReads& reads = loaded->reads;
  const AutomationHead& head = reads.head;
  const PriceExecutionList& executions = state->executions();
  const bool pending_work = holds_pending_work(executions, reads.unresolved);

  PricingView& view = worker.pricing_view;
  view.active_cycle_id = head.active_cycle_id;
  view.unresolved_executions.clear();
  for (const AutomationResultBinding& r : reads.unresolved.results) {
    view.unresolved_executions.push_back(
        {r.provider_execution_id, r.rig_id, static_cast<std::uint8_t>(r.currency)});
  }
  // A signed Hold names no price: there is nothing for Apply to write.
  const bool review_current = view.review && view.review->candidate_price && session.now &&
                              view.review->expires_at > *session.now;
  const ReadinessInputs in = readiness_inputs_of(reads, session, pending_work, review_current);
  // The readiness sentence the status line may still show from the last command.
  const std::string& last = worker.pricing_readiness.sentence;
  const std::string sentence_before =
      !last.empty() && view.readiness_text.starts_with(last) ? view.readiness_text : std::string();
  worker.pricing_readiness = summarise_pricing_readiness(in);
  say_interrupted_apply(worker, executions, head.active_cycle_id.has_value(), session);
  // The full disk that keeps a sent change from being settled is named
  // with the hold, with the figures the last summary read.
  if (!pending_work) worker.settle_held_by_full_disk = false;
  if (worker.settle_held_by_full_disk) {
    append_sentence(worker.pricing_readiness.sentence,
                    settle_disk_full_sentence(worker.profile_folder, worker.snapshot.archive_space));
  }
  view.readiness_text = worker.pricing_readiness.sentence;
  // A live journal near one of its lifetime limits is said before it stops
  // price changes.
  std::optional<std::string> journal_notice;
  if (auto fullest = fullest_journal_limit(reads.journal)) {
    journal_notice = journal_limit_warning(*fullest);
    append_sentence(view.readiness_text, *journal_notice);
  }
  // So is a rotation that failed and waits for its retry.
  if (session.rotation_failure) append_sentence(view.readiness_text, *session.rotation_failure);
  // So is a disk that could no longer take the next seal of the journal.
  std::optional<std::string> disk_notice = show_archive_space(worker, handle, reads);
  if (disk_notice) append_sentence(view.readiness_text, *disk_notice);
  // A missing or damaged sealed history file is said until it is resolved.
  if (auto archive = segment_faults_notice(handle.archive().report_so_far())) {
    append_sentence(view.readiness_text, *archive);
  }
  // A status line that shows this sentence follows it: it never names a hold
  // (a stopped cycle still closing) that the buttons beside it no longer have.
  if (!sentence_before.empty() && worker.snapshot.status_text == sentence_before) {
    worker.snapshot.status_text = view.readiness_text;
  }
  if (!worker.pricing_loaded) view.saved_controls_text = saved_policy_notice(in.current_policy != nullptr);
  worker.pricing_loaded = true;
  store_pricing_controls(worker, in, reads, state->snapshot.generation, std::move(journal_notice),
                         std::move(disk_notice));

  worker.snapshot.pricing = view;
  return Ok<StorageError>();
}

}  // namespace bw
