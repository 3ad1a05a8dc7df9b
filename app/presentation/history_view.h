#pragma once
// The History screen's lists built from the open profile's local journals,
// paged 64 records at a time up to 64 pages per list, and the publication of
// the view into the worker snapshot. Only the profile is read; nothing is
// sent anywhere.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/presentation/history_state.h"
#include "app/presentation/history_source.h"
#include "app/interfaces/worker_views.h"

namespace bw {

enum class HistoryLoadKind : std::uint8_t { Refresh = 0, MorePrice = 1, MoreAutomation = 2, MoreActivity = 3 };

// Each view refresh while a profile is open.
void refresh_history_view(HistoryState& state, HistorySource& source, std::string_view profile_path,
                          std::uint64_t generation, const SharedStatus& shared, const PricingView& pricing,
                          const KnownRigList& known);

// The LoadHistory command.
void build_history_view(HistoryState& state, HistorySource& source, HistoryLoadKind kind, const SharedStatus& shared,
                        const PricingView& pricing, const KnownRigList& known);

// Between reads of the journals: the rows take the rig names that arrived
// since (an account restored after a restart), and the current activity the
// account's lists as they are now (a controller operation saved or closed),
// without reading the profile. Nothing changes when neither changed or no
// profile's lists are shown.
void relabel_history_view(HistoryState& state, const SharedStatus& shared, const PricingView& pricing,
                          const KnownRigList& known);

// Between reads of the journals: the notice follows the sealed files'
// digest check, which goes on after the rows were read (a file found
// damaged, the check's end). The rest of the notice is read again only
// when that part changed.
void follow_archive_check(HistoryState& state, HistorySource& source, const SharedStatus& shared,
                          const PricingView& pricing);

// Rebuilds the four lists; the state is unchanged unless every read succeeds.
ProfileStatus build_history_rows(HistoryState& state, HistorySource& source);

// Publishes a new view only when it differs; the revision then rises by one.
void publish_history_view(HistoryState& state, std::vector<HistoryRow> review_rows,
                          std::vector<HistoryRow> activity_rows);

RigNames collect_rig_names(const SharedStatus& shared, const KnownRigList& known);
void apply_rig_labels(HistoryState& state, RigNames names);

std::vector<HistoryRow> format_review_block(const PricingView& pricing, const RigNames& names);
HistoryRow format_cycle_block(const AutomationHistoryRow& entry);
// The same, naming the rigs whose price the cycle's own results settled.
HistoryRow format_cycle_block(const AutomationHistoryRow& entry, const CycleWrites& writes, const RigNames& names);
HistoryRow format_pending_request_block(const PricingRow& pending);
HistoryRow format_expired_readback_block(const PricingRow& exchange);
// None for an execution that changes listing settings only. `terminal`
// tells which list the row belongs to.
std::optional<HistoryRow> format_execution_block(const OpenExecutionSummary& execution, bool& terminal);

std::string format_rig_label(std::string_view rig_id, const RigNames& names);

// Marks each execution automatic or manual from the ids automatic cycles
// started. When they cannot be read the executions keep no mark: the rows
// then say neither, rather than guess.
void mark_execution_origins(HistorySource& source,
                            std::initializer_list<std::vector<OpenExecutionSummary>*> lists);

// Reads what the cycles wrote, in one read; when that fails none is known,
// and every cycle's row reads by its stored outcome. The executions of
// shared-rate cycles go into `shared_rate` with the number of rigs.
std::map<std::string, CycleWrites> read_cycle_writes(HistorySource& source,
                                                     std::map<std::string, std::size_t>& shared_rate);
// Marks each execution of a shared-rate cycle with its number of rigs.
void mark_shared_rate_executions(const std::map<std::string, std::size_t>& shared_rate,
                                 std::initializer_list<std::vector<OpenExecutionSummary>*> lists);
std::string humanize_code(std::string_view code);

// Replaces the first row with the same key in place, else appends.
void upsert_history_row(std::vector<HistoryRow>& rows, HistoryRow row);

}  // namespace bw
