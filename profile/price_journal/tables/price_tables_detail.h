#pragma once
// What the price tables' own files share: small helpers, the batch sizes
// and the steps of the replay that more than one file takes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "profile/price_journal/execution/execution_views.h"
#include "profile/price_journal/tables/journal_agreement.h"
#include "profile/price_journal/tables/journal_chain.h"
#include "profile/price_journal/tables/price_replay_base.h"
#include "profile/price_journal/tables/price_table_rows.h"
#include "profile/price_journal/tables/price_tables.h"

namespace bw::price_tables_detail {

using Kind = ProfileErrorKind;

inline Err<ProfileError> fail(Kind kind) { return profile_error(kind); }

ProfileResult<InstallationVerifier> snapshot_verifier(const PriceJournalSnapshot& snapshot);

inline std::int64_t as_int64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

inline std::span<const std::uint8_t> bytes_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using price_rows::prepared;
using price_rows::blob_text;
using price_rows::read_row;

// How many rows (about 42 KB each when settled) and journal entries a full
// replay holds at once for its checks to share out.
constexpr std::size_t kRowBatch = 1024;
constexpr std::size_t kEntryBatch = 9216;
// How many a pipelined replay hands its helpers at once: small enough that
// they start while this thread reads on, large enough that queueing costs
// little beside the checks (about 9 signatures a settled row, 1 an entry).
constexpr std::size_t kPipelinedRows = 16;
constexpr std::size_t kPipelinedEntries = 256;

struct Counts {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::uint64_t valid = 0;
};

ProfileResult<Counts> read_counts(SqliteConnection& connection, std::string_view sql,
                                  const std::int64_t* generation);
ProfileResult<Counts> journal_counts(SqliteConnection& connection);
ProfileStatus check_journal_counts(SqliteConnection& connection, const JournalHead& head);
ProfileResult<Counts> checked_execution_counts(SqliteConnection& connection, std::uint64_t store_generation);
ProfileResult<bool> both_tables(SqliteConnection& connection, bool& executions, bool& journal);
ProfileStatus check_head(const JournalHead& head, const InstallationVerifier& verifier,
                         std::uint64_t store_generation);

ProfileResult<std::vector<OpenPriceExecution>> decode_counted_rows(
    SqliteConnection& connection, const InstallationVerifier& verifier,
    std::vector<price_rows::RowDigests>* digests = nullptr);
ProfileStatus verify_journal_into(SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
                                  const std::vector<OpenPriceExecution>& executions, JournalChain& chain,
                                  std::map<std::string, PhaseDigests>& expected,
                                  std::vector<price_rows::RowDigests>* known_digests = nullptr);
// What a continuation checks: everything a replay checks, or (for a
// reader of the rows alone) the rows; the latter leaves the kept state as
// it was.
enum class Continue { Replay, RowsOnly };
// What the tables hold now by the room a phase needs, known from a
// continued state without reading a row: the phase cells' bytes and the
// journal's rows.
struct KnownRoom {
  std::uint64_t cell_bytes = 0;
  std::uint64_t journal_rows = 0;
};
std::optional<PriceExecutionList> continue_from_base(SqliteConnection& connection,
                                                     const PriceJournalSnapshot& snapshot,
                                                     const InstallationVerifier& verifier,
                                                     Continue what = Continue::Replay,
                                                     std::optional<KnownRoom>* room = nullptr);
void keep_full_base(SqliteConnection& connection, const InstallationVerifier& verifier,
                    const PriceExecutionList& executions, JournalChain chain,
                    std::map<std::string, PhaseDigests> expected,
                    std::vector<PriceReplayBase::RowFacts>* known_facts = nullptr);
std::optional<PriceExecutionList> replay_in_one_pass(SqliteConnection& connection,
                                                     const PriceJournalSnapshot& snapshot,
                                                     const InstallationVerifier& verifier);
// `room`, when given, is set when the rows came from a continued state.
ProfileResult<PriceExecutionList> loaded_executions(SqliteConnection& connection,
                                                    const PriceJournalSnapshot& snapshot,
                                                    std::optional<KnownRoom>* room = nullptr);

}  // namespace bw::price_tables_detail
