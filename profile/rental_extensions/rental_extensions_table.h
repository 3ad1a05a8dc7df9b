#pragma once
// The rental-extension table of customer.sqlite3: one row per request id,
// holding the signed pending record and, once the request has ended, its
// signed completion, which is never changed again. Completed rows stay and
// count against the table's bounds. Every routine runs on the customer
// connection inside the caller's transaction (a mutation's or the loader's
// read), so a failure leaves the rollback to the caller, table creation
// included.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "profile/profile_error.h"
#include "profile/rental_extensions/extension_completion.h"
#include "profile/side_records/rental_extension_pending.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

inline constexpr std::uint64_t kMaxRentalExtensionRows = 4'096;
inline constexpr std::uint64_t kMaxRentalExtensionBytes = 16'777'216;

// What these routines need of the loaded profile.
struct RentalExtensionProfile {
  std::uint64_t generation = 0;  // the store's; in a mutation, the one it commits
  IdentityBinding identity;      // of the verified profile document
};

// Present when sqlite_master names the table exactly once.
ProfileResult<bool> rental_extensions_table_exists(SqliteConnection& connection);

// Success for an absent table. Corrupt for more than 4,096 rows, more than
// 16,777,216 pending and completion bytes together, or any row whose types,
// generations (1 to `generation`, in order) or completion pair are out of
// rule.
ProfileStatus check_rental_extensions_table(SqliteConnection& connection,
                                            std::uint64_t generation);

// Records a new request (creating the table on first use). The record must
// verify and be in stage prepared (Binding). The identical record already
// stored is a success with no write; another record under its request id is
// Conflict. A table already at 4,096 rows or one the new row would take past
// 16,777,216 bytes is Overflow, before anything is written.
ProfileStatus insert_rental_extension(SqliteConnection& connection,
                                      const RentalExtensionProfile& profile,
                                      const PendingExtension& pending);

// Ends the open request stored with exactly `pending`'s text: the completion
// must verify against it (its kind) and be written within 32,768 bytes
// (Overflow). No open row with that request id and pending text (gone,
// another text, already complete): Conflict.
ProfileStatus complete_rental_extension(SqliteConnection& connection,
                                        const RentalExtensionProfile& profile,
                                        const PendingExtension& pending,
                                        const ExtensionCompletion& completion);

// The open requests in request id order, each read and verified; empty when
// the table is absent. The table check's kind, the reader's kind for a row
// (Overflow, Corrupt, Binding), and Binding for a row filed under another
// request id than its record's.
ProfileResult<std::vector<PendingExtension>> list_pending_rental_extensions(
    SqliteConnection& connection, const RentalExtensionProfile& profile);

}  // namespace bw
