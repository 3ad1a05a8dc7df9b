#pragma once
// Reading the price tables' rows: statements checked for their parameter
// count, BLOB cells that must be BLOBs, and one execution row as stored.

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "profile/price_journal/execution/execution_views.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/head/journal_entry.h"
#include "profile/price_journal/tables/price_replay_frame.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw::price_rows {

// A statement with the exact number of parameters its caller binds.
ProfileResult<StatementUse> prepared(SqliteConnection& connection, std::string_view sql, int parameters);

// A BLOB column's bytes; any other storage class is not ours.
ProfileResult<std::string> blob_text(const StatementUse& s, int column);
ProfileResult<std::optional<std::string>> optional_blob(const StatementUse& s, int column);

// The columns of a row read, in the execution column list's order.
ProfileResult<PriceExecutionRow> read_row(const StatementUse& s);

// Decoded and verified, or taken from the write frame open on this thread
// when it met exactly these bytes under this key (kept there when new).
ProfileResult<OpenPriceExecution> decode_framed_row(const PriceExecutionRow& row,
                                                    const InstallationVerifier& verifier);
ProfileResult<JournalEntry> decode_framed_entry(std::string_view stored, const InstallationVerifier& verifier);

// The same for many, in order: each result is what the call above gives for
// its item, up to and including the first failure (nothing after it). The
// decoding and signature checks run on a few threads; the frame is consulted
// and filled on this thread alone.
// With `digests`, each decoded row's phase digests (execution_phase_digests_of)
// are taken there too, or found kept with the row in the frame, one per result.
using RowDigests = std::optional<ProfileResult<PhaseDigests>>;
std::vector<ProfileResult<OpenPriceExecution>> decode_framed_rows(std::span<const PriceExecutionRow> rows,
                                                                  const InstallationVerifier& verifier,
                                                                  std::vector<RowDigests>* digests = nullptr);
std::vector<ProfileResult<JournalEntry>> decode_framed_entries(std::span<const std::string> stored,
                                                               const InstallationVerifier& verifier);

// One row's or one entry's checks split for a pipeline: check_* runs on any
// thread, reading the frame (or null) without changing it, while nothing
// else finds or keeps on it; merge_* runs on the frame's thread, in row
// order, and gives what decode_framed_rows (with digests) or
// decode_framed_entries gives for the item, leaving the frame as they do.
struct FramedRowCheck {
  PriceExecutionRow row;  // emptied once checked
  Sha512 key{};
  bool known = false;
  std::optional<ProfileResult<OpenPriceExecution>> decoded;
  RowDigests digests;
  std::optional<OpenPriceExecution> to_keep;
  std::exception_ptr thrown;
};
void check_framed_row(FramedRowCheck& check, const InstallationVerifier& verifier,
                      const PriceReplayFrame* frame) noexcept;
// What check_framed_row threw is rethrown here.
ProfileResult<OpenPriceExecution> merge_framed_row(FramedRowCheck& check, PriceReplayFrame* frame);

struct FramedEntryCheck {
  std::string stored;
  Sha512 key{};
  bool known = false;
  std::optional<ProfileResult<JournalEntry>> decoded;
  std::exception_ptr thrown;
};
void check_framed_entry(FramedEntryCheck& check, const InstallationVerifier& verifier,
                        const PriceReplayFrame* frame) noexcept;
// Whether the entry decoded (kept in, or marked met by, the frame).
bool merge_framed_entry(FramedEntryCheck& check, PriceReplayFrame* frame);

}  // namespace bw::price_rows
