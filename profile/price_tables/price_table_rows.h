#pragma once
// Reading the price tables' rows: statements checked for their parameter
// count, BLOB cells that must be BLOBs, and one execution row as stored.

#include <optional>
#include <string>
#include <string_view>

#include "profile/price_execution/open_price_execution.h"
#include "profile/price_journal_head/journal_entry.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw::price_rows {

// A statement with the exact number of parameters its caller binds.
ProfileResult<StatementUse> prepared(SqliteConnection& connection, std::string_view sql, int parameters);

// A BLOB column's bytes; any other storage class is not ours.
ProfileResult<std::string> blob_text(const StatementUse& s, int column);
ProfileResult<std::optional<std::string>> optional_blob(const StatementUse& s, int column);

// The row's twelve columns in replay order (execution_id first).
ProfileResult<PriceExecutionRow> read_row(const StatementUse& s);

// Decoded and verified, or taken from the write frame open on this thread
// when it met exactly these bytes under this key (kept there when new).
ProfileResult<OpenPriceExecution> decode_framed_row(const PriceExecutionRow& row,
                                                    const InstallationVerifier& verifier);
ProfileResult<JournalEntry> decode_framed_entry(std::string_view stored, const InstallationVerifier& verifier);

}  // namespace bw::price_rows
