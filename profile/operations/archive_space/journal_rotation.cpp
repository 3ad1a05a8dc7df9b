#include "profile/operations/archive_space/journal_rotation.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "core/json/json_values.h"
#include "platform/files/unique_fd.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/operations/archive_space/journal_rotation_sql.h"
#include "profile/operations/archive_space/live_space_reclaim.h"
#include "profile/operations/pricing/phase_signing_key.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/price_journal/archive/segment_leftovers.h"
#include "profile/price_journal/head/journal_rechain.h"
#include "profile/price_journal/tables/journal_agreement.h"
#include "profile/price_journal/tables/journal_chain.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/price_journal/tables/road_room.h"
#include "profile/store/database/profile_generation.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

constexpr std::string_view kJournalSizeSql = "SELECT count(*) FROM bw_provider_price_journal";
constexpr std::string_view kFinishedPricingSql = "SELECT count(*) FROM bw_native_pricing WHERE response IS NOT NULL";
constexpr std::string_view kOpenPricingSql = "SELECT count(*) FROM bw_native_pricing WHERE response IS NULL";
constexpr std::string_view kOpenCyclesSql =
    "SELECT count(*) FROM bw_native_automation_cycles WHERE terminal_outcome IS NULL";
constexpr std::string_view kUnresolvedResultsSql =
    "SELECT count(*) FROM bw_native_automation_results WHERE outcome IS NULL";

Err<StorageError> refused(ProfileErrorKind kind) { return storage_error(ProfileError{kind}); }

ProfileResult<std::uint64_t> count_of(SqliteConnection& live, std::string_view sql, int column = 0) {
  BW_TRY(auto use, live.statement(sql));
  BW_TRY_STATUS(use.step_row());
  return use.count_column(column);
}

// The count of `sql` when `table` exists; zero otherwise.
ProfileResult<std::uint64_t> count_if_present(SqliteConnection& live, std::string_view table, std::string_view sql) {
  BW_TRY(auto exists, price_table_exists(live, table));
  if (!exists) return std::uint64_t{0};
  return count_of(live, sql);
}

// A failed write may leave its temporary file; no record can name it, so it
// goes at once rather than waiting, a segment's size, for the next open.
// Anything else under that name (a folder) is not the rotation's to remove.
void remove_partial_segment(const BoundDirectory& folder, std::uint32_t number) {
  const std::string temporary = archive_segment_temporary_name(number);
  if (temporary.empty()) return;
  if (::unlinkat(folder.handle(), temporary.c_str(), 0) == 0) {
    UniqueFd dir(::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
  }
}

constexpr std::string_view kJournalRowsSql = "SELECT sequence,entry FROM bw_provider_price_journal ORDER BY sequence";

using IdSet = std::set<std::string, std::less<>>;

// The execution a stored request names in its payload: every request of a
// road after its `prepared` phase (claims, settles, closings) names it.
const std::string* named_execution(const Pending& pending) {
  const Json* payload = find_member(pending.request, "payload");
  return payload == nullptr ? nullptr : text_member(*payload, "execution_id");
}

// The old journal's entries, in order, decoded and verified, and chained
// up to `head`, the journal's signed head: every entry it counts, each
// following the one before, the last its tail. A row removed, added or
// changed by a writer outside the lock refuses here, before the sealed
// part is chained again and signed anew.
ProfileResult<std::vector<JournalEntry>> read_live_entries(SqliteConnection& live,
                                                           const InstallationVerifier& verifier,
                                                           const JournalHead& head, std::uint64_t store_generation) {
  BW_TRY(auto use, live.statement(kJournalRowsSql));
  std::vector<JournalEntry> entries;
  JournalChain chain;
  for (;;) {
    BW_TRY(auto more, use.step());
    if (!more) break;
    BW_TRY(auto sequence, use.int64_column(0));
    BW_TRY(auto raw, use.raw_bytes_column(1));
    BW_TRY(auto entry, decode_price_journal_entry(
        std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), verifier));
    BW_TRY_STATUS(extend_journal_chain(chain, sequence, entry, store_generation));
    entries.push_back(std::move(entry));
  }
  std::uint64_t filled = 0;
  for (const auto& [id, phases] : chain.phases) filled += phases.size();
  if (chain.last_sequence != head.sequence || entries.size() != head.sequence || chain.tail != head.tail_digest ||
      chain.phases.size() != head.execution_count || filled != head.filled_count ||
      (chain.last_sequence > 0 && chain.last_generation != head.generation)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return entries;
}

// What the carrying road seals and carries, worked out before the segment
// is written.
struct CarryPlan {
  IdSet open_executions;
  IdSet carried_pricing;
  std::vector<JournalEntry> carried;  // the open executions' entries, old order
  std::vector<const OpenPriceExecution*> carried_executions;
};

// The stored forms of `entries`.
ProfileResult<std::vector<std::string>> stored_entries(const std::vector<JournalEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const JournalEntry& entry : entries) {
    BW_TRY(auto text, encode_price_journal_entry(entry));
    out.push_back(std::move(text));
  }
  return out;
}

// The carried chain replays as a load replays it, and agrees with the
// carried executions' own phases, before anything is committed.
ProfileStatus check_carried_chain(const RechainedJournal& carried,
                                  const std::vector<const OpenPriceExecution*>& executions,
                                  std::uint64_t store_generation) {
  JournalChain chain;
  std::int64_t sequence = 0;
  for (const JournalEntry& entry : carried.entries) {
    BW_TRY_STATUS(extend_journal_chain(chain, ++sequence, entry, store_generation));
  }
  std::map<std::string, PhaseDigests> expected;
  for (const OpenPriceExecution* execution : executions) {
    BW_TRY(auto digests, execution_phase_digests_of(*execution));
    expected[execution->execution_id()] = std::move(digests);
  }
  // The load's own agreement check of a head, its chain and its executions.
  if (!price_tables_detail::journal_agrees(carried.head, chain, expected, executions.size())) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return Ok<ProfileError>();
}

// `test` of the live tables' figures on the open profile; false before the
// price journal started unless `without_head` allows it.
StorageResult<bool> test_live_journal(ProfileHandle& handle,
                                      const std::function<ProfileResult<bool>(SqliteConnection&)>& test,
                                      bool without_head = false) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  if (!state.snapshot.document.provider_price_journal_head && !without_head) return false;
  return handle.run_admitted_body<bool>(
      BodyFailureRule::Read,
      [&](CustomerDatabase& database, const ProfileAdmission&, const ProfileLoadChecks&) -> ProfileResult<bool> {
        return test(database.connection());
      });
}

// The road of a profile whose price journal has not started: finished
// exchanges without any price change. The journal they are sealed under
// starts empty, bound as a first Apply binds it. Open work is refused
// before the start, so a refused rotation changes nothing.
StorageResult<ProfileState> start_journal_then_rotate(ProfileHandle& handle, std::uint64_t expected_generation,
                                                      RotationRoad road, const NonceStoreBinding* journal_binding) {
  if (road == RotationRoad::Carrying || journal_binding == nullptr) {
    return refused(ProfileErrorKind::ProviderPriceMigrationRequired);
  }
  const auto read_open_work = [](CustomerDatabase& database, const ProfileAdmission&,
                                 const ProfileLoadChecks&) -> ProfileResult<bool> {
    BW_TRY(auto size, measure_live_journal(database.connection()));
    return holds_open_work(size);
  };
  BW_TRY(auto open, handle.run_admitted_body<bool>(BodyFailureRule::Read, read_open_work));
  if (open) return refused(ProfileErrorKind::Conflict);
  BW_TRY(auto started, start_price_journal(handle, expected_generation, *journal_binding));
  fault_point("journal_archive.journal_started");
  return rotate_price_journal(handle, started.snapshot.generation, road);
}

// Terminal executions are sealed; an open one refuses unless the road
// carries it. The times the sealed price changes cover come from the
// verified replay the check reads anyway: History shows an execution at
// its last phase.
StorageStatus sort_executions(const ProfileState& state, bool carrying, CarryPlan& plan,
                              RecordedTimeSpan& sealed_times) {
  for (const auto& execution : state.executions()) {
    if (execution.is_terminal()) {
      sealed_times.add(execution.latest.recorded_at);
      continue;
    }
    if (!carrying) return refused(ProfileErrorKind::Conflict);
    plan.open_executions.insert(execution.execution_id());
    plan.carried_executions.push_back(&execution);
  }
  return Ok<StorageError>();
}

// Every exchange whose request names an open execution stays with it,
// with the recoveries of those requests (the reconciliation looks for both
// in the live table); an open request of anything else still refuses.
StorageStatus plan_carried_pricing(ProfileHandle& handle, CarryPlan& plan) {
  if (plan.open_executions.empty()) return refused(ProfileErrorKind::Conflict);
  BW_TRY(auto pending, list_pending_pricing_requests(handle));
  BW_TRY(auto history, list_pricing_history(handle));
  std::vector<const Pending*> rows;
  for (const Pending& request : pending) rows.push_back(&request);
  for (const PricingRow& row : history) rows.push_back(&row.pending);
  std::vector<const Pending*> originals;
  for (const Pending* row : rows) {
    const std::string* named = named_execution(*row);
    if (named != nullptr && plan.open_executions.contains(*named)) originals.push_back(row);
  }
  for (const Pending* row : rows) {
    bool carried = false;
    for (const Pending* original : originals) {
      carried = carried || row == original || matches_recovery_of(*row, *original);
    }
    if (carried) plan.carried_pricing.insert(std::string(pending_request_id(*row)));
  }
  for (const Pending& request : pending) {
    if (!plan.carried_pricing.contains(pending_request_id(request))) return refused(ProfileErrorKind::Conflict);
  }
  return Ok<StorageError>();
}

// What writing the segment works from, and what it leaves for the commit.
// The segment's own failure is kept aside and answered after the body, so
// that a disk or database error of the segment file is not taken for one
// of the live store (which would close the profile).
struct SegmentInputs {
  bool carrying = false;
  std::uint64_t expected_generation = 0;
  const JournalHead& sealed_head;
  const IdentityBinding& identity;
  const InstallationVerifier& verifier;
  const Ed25519KeyPair& pair;
  CarryPlan& plan;
  const RecordedTimeSpan& sealed_times;
  JournalHead& new_head;
};

struct SegmentWrite : SegmentInputs {
  explicit SegmentWrite(const SegmentInputs& inputs) : SegmentInputs(inputs) {}

  std::optional<ProfileError> segment_failure;
  std::optional<JournalHead> segment_head;
  std::vector<std::string> carried_entries;
  std::optional<ArchiveSegmentSpan> span;

  Err<ProfileError> failed_segment(const ProfileError& error) {
    segment_failure = error;
    return profile_error(ProfileErrorKind::Conflict);
  }
};

using WrittenSegment = std::pair<ArchiveSegmentRecord, std::vector<std::string>>;

// The carrying road's split of the live journal: the open executions'
// entries are kept aside to be carried, the rest chained again on their
// own. Answers the head the seal names, that of the sealed entries alone.
ProfileResult<JournalHead> select_sealed_part(SegmentWrite& write, CustomerDatabase& database,
                                              const LiveJournalSize& open,
                                              std::optional<SegmentSelection>& selection) {
  CarryPlan& plan = write.plan;
  const JournalHead& sealed_head = write.sealed_head;
  const Ed25519KeyPair& pair = write.pair;
  const InstallationVerifier& verifier = write.verifier;
  if (open.open_cycles != 0 || open.unresolved_results != 0) return profile_error(ProfileErrorKind::Conflict);
  BW_TRY(auto usage, read_price_journal_usage(database.connection()));
  if (!open_roads_lack_room(usage)) return profile_error(ProfileErrorKind::Conflict);
  BW_TRY(auto entries, read_live_entries(database.connection(), verifier, sealed_head, write.expected_generation));
  std::vector<JournalEntry> sealed_entries;
  for (JournalEntry& entry : entries) {
    (plan.open_executions.contains(entry.execution_id) ? plan.carried : sealed_entries)
        .push_back(std::move(entry));
  }
  BW_TRY(auto sealed_part, rechain_journal_entries(sealed_entries, sealed_head.registration, sealed_head.archive,
                                                   sealed_head.generation, pair, verifier));
  BW_TRY(auto texts, stored_entries(sealed_part.entries));
  selection.emplace(SegmentSelection{plan.open_executions, plan.carried_pricing, std::move(texts)});
  return std::move(sealed_part.head);
}

// The carried entries chained again under the live head anchored at the
// segment just sealed; the live head becomes the head they add up to. A
// failure here is the rotation's own: the segment nothing names yet goes
// before the refusal.
ProfileStatus chain_carried_entries(SegmentWrite& write, CustomerDatabase& database, const ArchiveTip& top) {
  const JournalHead& sealed_head = write.sealed_head;
  const Ed25519KeyPair& pair = write.pair;
  const InstallationVerifier& verifier = write.verifier;
  const std::uint64_t expected_generation = write.expected_generation;
  const auto unsealed = [&](const ProfileError& error) {
    (void)remove_own_rotation_leftovers(database.directory(), top, sealed_head, verifier, expected_generation);
    return write.failed_segment(error);
  };
  BW_TRY_AS(unsealed, auto carried,
            rechain_journal_entries(write.plan.carried, sealed_head.registration, write.new_head.archive,
                                    write.new_head.generation, pair, verifier));
  BW_TRY_STATUS_AS(unsealed, check_carried_chain(carried, write.plan.carried_executions, expected_generation + 1));
  BW_TRY_AS(unsealed, write.carried_entries, stored_entries(carried.entries));
  write.new_head = std::move(carried.head);
  return Ok<ProfileError>();
}

// The newest record the next segment follows, verified: a rotation appends
// and reads nothing older. The head's tip, when it has one, must name it.
ProfileResult<ArchiveTip> chain_top(SqliteConnection& live, const JournalHead& head,
                                    const InstallationVerifier& verifier) {
  BW_TRY(auto newest, newest_archive_record_number(live));
  ArchiveTip top{0, std::string(kEmptyJournalTail)};
  if (newest != 0) {
    BW_TRY(auto last, read_verified_archive_record(live, newest, verifier));
    top = ArchiveTip{newest, std::move(last.segment_digest)};
  }
  if (head.archive && *head.archive != top) return profile_corrupt();
  return top;
}

// The signed record of the segment just written, naming the head it seals
// and the live head that follows it.
ProfileResult<ArchiveSegmentRecord> segment_record(const SegmentWrite& write, const SegmentSeal& seal,
                                                   const SealedSegment& sealed, const JournalHead& seal_head) {
  const Ed25519KeyPair& pair = write.pair;
  const InstallationVerifier& verifier = write.verifier;
  ArchiveSegmentRecord made;
  made.number = seal.number;
  made.segment_digest = sealed.segment_digest;
  auto sealed_digest = price_journal_head_digest(seal_head);
  auto live_digest = price_journal_head_digest(write.new_head);
  if (!sealed_digest || !live_digest) return profile_error(ProfileErrorKind::Corrupt);
  made.sealed_head_digest = std::move(*sealed_digest);
  made.live_head_digest = std::move(*live_digest);
  made.previous_segment_digest = seal.previous_segment_digest;
  made.execution_count = sealed.execution_count;
  made.journal_entry_count = sealed.journal_entry_count;
  made.pricing_row_count = sealed.pricing_request_ids.size();
  made.file_bytes = sealed.file_bytes;
  made.generation = write.expected_generation + 1;
  BW_TRY_STATUS(sign_archive_record(made, pair, verifier));
  return made;
}

// The times the segment covers, signed; times no span can hold leave the
// dates out of the sentences, never the segment out of the archive.
void sign_segment_span(SegmentWrite& write, const ArchiveSegmentRecord& made) {
  const Ed25519KeyPair& pair = write.pair;
  const InstallationVerifier& verifier = write.verifier;
  auto& span = write.span;
  if (auto times = write.sealed_times.span()) {
    span = ArchiveSegmentSpan{made.number, made.segment_digest, times->first, times->second, {}};
    if (auto signed_span = sign_archive_span(*span, pair, verifier); !signed_span) span.reset();
  }
}

// The segment, written, flushed, renamed into place and verified as a
// reader will verify it, while the live journal still holds every row.
// Nothing here writes the live profile, so a failure (a full disk, a
// blocked name) leaves the handle usable: the owner's profile stays open.
ProfileResult<WrittenSegment> write_rotation_segment(SegmentWrite& write, CustomerDatabase& database) {
  const JournalHead& sealed_head = write.sealed_head;
  const Ed25519KeyPair& pair = write.pair;
  const InstallationVerifier& verifier = write.verifier;
  const std::uint64_t expected_generation = write.expected_generation;
  // The gate is checked here, under the same admission as the write, and
  // the commit checks that the generation has not moved since.
  BW_TRY(auto open, measure_live_journal(database.connection()));
  if (!write.carrying && holds_open_work(open)) return profile_error(ProfileErrorKind::Conflict);
  std::optional<SegmentSelection> selection;
  JournalHead seal_head = sealed_head;
  if (write.carrying) {
    BW_TRY(auto selected, select_sealed_part(write, database, open, selection));
    seal_head = std::move(selected);
  }
  BW_TRY(auto top, chain_top(database.connection(), sealed_head, verifier));
  const auto number = static_cast<std::uint32_t>(top.segments + 1);
  if (auto removed =
          remove_own_rotation_leftovers(database.directory(), top, sealed_head, verifier, expected_generation);
      !removed) {
    return write.failed_segment(removed.error());
  }
  SegmentSeal seal{number, seal_head, top.last_segment_digest, expected_generation};
  auto sealed = write_archive_segment(database.directory(), database.connection(), seal, pair, verifier,
                                      selection ? &*selection : nullptr);
  if (!sealed) {
    remove_partial_segment(database.directory(), number);
    return write.failed_segment(sealed.error());
  }
  // The live head anchors the chain at the segment just sealed.
  write.new_head.archive = ArchiveTip{number, sealed->segment_digest};
  if (write.carrying) {
    BW_TRY_STATUS(chain_carried_entries(write, database, top));
  } else BW_TRY_STATUS(sign_price_journal_head(write.new_head, pair, verifier));
  BW_TRY(auto made, segment_record(write, seal, *sealed, seal_head));
  sign_segment_span(write, made);
  if (auto opened = open_archive_segment(database.directory(), made, write.identity); !opened) {
    // Nothing names the segment yet: it goes before the refusal.
    (void)remove_own_rotation_leftovers(database.directory(), top, sealed_head, verifier, expected_generation);
    return write.failed_segment(opened.error());
  }
  fault_point("journal_archive.segment_verified");
  write.segment_head = std::move(seal_head);
  return std::pair{std::move(made), std::move(sealed->pricing_request_ids)};
}

}  // namespace

ProfileResult<LiveJournalSize> measure_live_journal(SqliteConnection& live) {
  LiveJournalSize size;
  BW_TRY(auto executions, price_table_exists(live, "bw_provider_price_executions"));
  if (executions) {
    BW_TRY(auto use, live.statement(rotation_sql::kExecutionSize));
    BW_TRY_STATUS(use.step_row());
    auto count = use.count_column(0);
    auto open = use.count_column(1);
    auto bytes = use.count_column(2);
    if (!count || !open || !bytes) return profile_error(ProfileErrorKind::Database);
    size.executions = *count;
    size.open_executions = *open;
    size.phase_cell_bytes = *bytes;
    BW_TRY(auto entries, count_of(live, kJournalSizeSql));
    size.journal_entries = entries;
  }
  BW_TRY(auto pricing, price_table_exists(live, "bw_native_pricing"));
  if (pricing) {
    BW_TRY(auto finished, count_of(live, kFinishedPricingSql));
    size.finished_pricing_rows = finished;
    BW_TRY(auto open, count_of(live, kOpenPricingSql));
    size.open_pricing_requests = open;
  }
  BW_TRY(auto cycles, count_if_present(live, "bw_native_automation_cycles", kOpenCyclesSql));
  size.open_cycles = cycles;
  BW_TRY(auto unresolved, count_if_present(live, "bw_native_automation_results", kUnresolvedResultsSql));
  size.unresolved_results = unresolved;
  return size;
}

bool holds_open_work(const LiveJournalSize& size) {
  return size.open_executions != 0 || size.open_pricing_requests != 0 || size.open_cycles != 0 ||
         size.unresolved_results != 0;
}

bool rotation_due(const LiveJournalSize& size, const RotationThresholds& thresholds) {
  if (holds_open_work(size)) return false;
  return size.phase_cell_bytes >= thresholds.phase_cell_bytes || size.executions >= thresholds.executions ||
         size.journal_entries >= thresholds.journal_entries ||
         size.finished_pricing_rows >= thresholds.finished_pricing_rows;
}

StorageResult<bool> price_journal_rotation_due(ProfileHandle& handle, const RotationThresholds& thresholds,
                                               const NonceStoreBinding* journal_binding) {
  return test_live_journal(
      handle,
      [&](SqliteConnection& live) -> ProfileResult<bool> {
        BW_TRY(auto size, measure_live_journal(live));
        return rotation_due(size, thresholds);
      },
      journal_binding != nullptr);
}

StorageResult<bool> price_journal_stranded(ProfileHandle& handle) {
  return test_live_journal(handle, [](SqliteConnection& live) -> ProfileResult<bool> {
    BW_TRY(auto usage, read_price_journal_usage(live));
    return open_roads_lack_room(usage);
  });
}

StorageResult<ProfileState> rotate_price_journal(ProfileHandle& handle, std::uint64_t expected_generation,
                                                 RotationRoad road, const NonceStoreBinding* journal_binding) {
  BW_TRY(auto state, handle.read_profile_state());
  if (state.snapshot.generation != expected_generation) return refused(ProfileErrorKind::Conflict);
  const auto& current = state.snapshot.document.provider_price_journal_head;
  const bool carrying = road == RotationRoad::Carrying;
  if (!current) return start_journal_then_rotate(handle, expected_generation, road, journal_binding);
  CarryPlan plan;
  RecordedTimeSpan sealed_times;
  BW_TRY_STATUS(sort_executions(state, carrying, plan, sealed_times));
  if (carrying) {
    BW_TRY_STATUS(plan_carried_pricing(handle, plan));
  }
  if (expected_generation + 1 >= kGenerationLimit) return refused(ProfileErrorKind::Overflow);
  BW_TRY(auto key, read_phase_signing_key(handle));
  const JournalHead sealed_head = *current;
  const IdentityBinding identity = state.snapshot.document.identity;
  const Ed25519KeyPair& pair = key.identity.signing_key.key_pair();

  // The empty head the live journal starts again with, at the generation
  // the rotation commits.
  BW_TRY_AS(storage_error, auto new_head, make_genesis_journal_head(expected_generation, sealed_head.registration, pair, key.verifier));

  SegmentWrite write(SegmentInputs{.carrying = carrying,
                                   .expected_generation = expected_generation,
                                   .sealed_head = sealed_head,
                                   .identity = identity,
                                   .verifier = key.verifier,
                                   .pair = pair,
                                   .plan = plan,
                                   .sealed_times = sealed_times,
                                   .new_head = new_head});
  auto record = handle.run_admitted_body<WrittenSegment>(
      BodyFailureRule::Keep,
      [&](CustomerDatabase& database, const ProfileAdmission&,
          const ProfileLoadChecks&) -> ProfileResult<WrittenSegment> {
        return write_rotation_segment(write, database);
      });
  if (!record) return write.segment_failure ? storage_error(*write.segment_failure) : Err{record.error()};
  RotatePriceJournal rotation{std::move(*write.segment_head), std::move(new_head), std::move(record->first),
                              std::move(record->second)};
  rotation.span = std::move(write.span);
  if (carrying) {
    rotation.carried_from = sealed_head;
    rotation.carried_entries = std::move(write.carried_entries);
  }
  BW_TRY(auto committed, handle.commit_profile_mutation(expected_generation, std::move(rotation)));
  fault_point("journal_archive.committed");
  // The live tables were emptied under a new head: the next read replays
  // them from nothing rather than continuing a kept replay (cheap: they are
  // nearly empty now).
  handle.forget_kept_replays();
  // The sealed rows' pages go back to the volume. The rotation stands
  // either way; what is not given back now is given back after the next.
  (void)reclaim_live_space(handle.store().connection());
  return committed;
}

}  // namespace bw
