#pragma once
// The one change record of a profile write: a tagged union with one variant
// per kind of change, in declaration order.

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "client/update/policy_high_water.h"
#include "client/update/release_high_water.h"
#include "core/controller/reconciliation_reply.h"
#include "core/controller/saved_mutation.h"
#include "core/pricing/pending.h"
#include "profile/automation/mutations/automation_mutation.h"
#include "profile/documents/presentation_settings.h"
#include "profile/economics/economics_head.h"
#include "profile/economics/economics_records.h"
#include "profile/open_profile/mutation/profile_mutation_kinds.h"
#include "profile/price_journal/archive/archive_removal_record.h"
#include "profile/price_journal/archive/archive_set_aside_record.h"
#include "profile/price_journal/archive/archive_span_record.h"
#include "profile/price_journal/archive/older_database_acceptance.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/head/price_execution_append.h"
#include "profile/rental_extensions/extension_completion.h"
#include "profile/side_records/context_completed.h"
#include "profile/side_records/pricing_completion.h"

namespace bw {

using AutomationWrite = AutomationMutation;

struct SetPresentation {
  PresentationSettings presentation;
};
struct WriteAutomation {
  AutomationWrite write;
};
struct StartPriceJournal {
  JournalHead head;  // the genesis head
};
// The journal's sealed part moved to an archive segment: the head it sealed
// (the document's), the empty head the live journal starts again with, the
// segment's signed record and the finished pricing exchanges it holds, and
// the signed times its price changes cover (none when it holds none).
// A rotation that carries open executions names the document's head it
// replaces in `carried_from` (the segment's own head is that of the sealed
// executions alone) and the stored forms of the carried entries, chained
// again under `head`.
struct RotatePriceJournal {
  JournalHead sealed_head;
  JournalHead head;
  ArchiveSegmentRecord record;
  std::vector<std::string> archived_pricing;
  std::optional<ArchiveSegmentSpan> span = std::nullopt;
  std::optional<JournalHead> carried_from = std::nullopt;
  std::vector<std::string> carried_entries = {};
};
// The owner removed the oldest sealed segments through the record's number.
struct RemoveArchiveSegments {
  ArchiveRemovalRecord record;
};
// The owner accepted the loss of one missing or damaged sealed segment.
struct SetAsideArchiveSegment {
  ArchiveSetAsideRecord record;
};
// The owner chose to go on with a database older than the nonce store: one
// record per credential key whose sends stay out of History.
struct AcceptOlderDatabaseRecords {
  std::vector<OlderDatabaseAcceptance> records;
};
struct AppendPricePhase {
  PriceExecutionAppend append;
};
struct RecordRentalExtension {
  PendingExtension pending;
};
struct CompleteRentalExtension {
  PendingExtension pending;
  ExtensionCompletion completed;
};
struct RecordPricingRequest {
  Pending pending;
};
// The permit of an automatic cycle and the result row that binds it; the
// write must be a result insert.
struct RecordAutomationPermit {
  Pending permit;
  AutomationWrite write;
};
struct PricingPair {
  Pending pending;
  PricingCompleted completed;
};
struct CompletePricingRequest {
  PricingPair pair;
};
struct CompletePricingPair {
  PricingPair first;
  PricingPair second;
};
struct RecordEconomicsEvent {
  economics::SignedEconomicsRecords records;  // the event and the head after it
};
struct RecordContextPending {
  ContextPending pending;
};
struct CommitContext {
  ContextCompleted completed;
};
struct RecordControllerIntent {
  SavedMutation intent;
};
struct RecordControllerResult {
  SavedMutation intent;
  ReconciliationReply receipt;
  std::string issuer;
  std::uint64_t now = 0;
};
struct SetAutomaticUpdatesPreference {
  std::uint8_t automatic_updates = 0;
};
// A first-version update record for the slot of `target` (0 windows-x86,
// 2 linux-x86_64; 1 is refused) and `channel` (0 stable, any other
// preview); `count` must be non-zero and below `limit`.
struct RecordHighWater {
  std::uint64_t count = 0;
  std::uint64_t limit = 0;
  HighWater record;
  std::uint8_t target = 0;
  std::uint8_t channel = 0;
};
struct RecordReleaseHighWater {
  HighWaterV2 release;
};
struct RecordPolicyHighWater {
  PolicyHighWaterV2 policy;
  HighWaterV2 release;
};

}  // namespace bw
