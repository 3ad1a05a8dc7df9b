/*
 * Loads the profile row, verifies the tables beside it, and writes the row back. A full load first
 * checks the schema and reads the row into a state, then runs each table family's check against
 * that state's snapshot and stores what the checks return; the first failure ends the load. The
 * row update is a compare-and-set on the generation, and two further functions compare states and
 * digest a retained session.
 */
#include "profile/open_profile/load/verified_profile_load.h"

#include <string>
#include <utility>
#include <string_view>

#include "core/util/sha.h"
#include "core/util/utf8.h"
#include "profile/documents/profile_document_load.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/price_journal/tables/price_replay_base.h"
#include "profile/price_journal/tables/verification_counters.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/profile_schema_version.h"

namespace bw {
namespace {

// Writes the length as eight big-endian bytes, then the bytes themselves: "abc" becomes seven zero
// bytes, 03, 61 62 63. The prefix keeps field borders distinct, so "ab" then "c" differs from "a"
// then "bc".
void append_field(std::string& out, std::string_view bytes) {
  std::uint64_t length = bytes.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xffU));
  out.append(bytes);
}

}  // namespace

ProfileResult<ProfileState> load_verified_profile_row(SqliteConnection& connection, const IdentityBinding& expected,
                                                      const ProfileSnapshotContext& context) {
  // The schema is verified before the row is read, so the row query runs only against tables of
  // the expected shape.
  BW_TRY_STATUS(verify_customer_schema(connection, true));
  BW_TRY(auto row, load_profile_row(connection, expected));
  ProfileState state;
  state.snapshot = ProfileSnapshot{row.generation, std::move(row.document), context.account_id,
                                   context.context_issuer};
  state.custody_blob = std::move(row.custody_blob);
  return state;
}

ProfileStatus load_families_beside_row(SqliteConnection& connection, ProfileState& state,
                                       const ProfileLoadChecks& checks, StoredFamilies families) {
  // A reference into `state`: the steps below fill the other members and must leave the snapshot
  // untouched, since every later check reads it. On an error the state stays partly filled and
  // must be dropped.
  const ProfileSnapshot& snapshot = state.snapshot;
  // The document's validation already derived this verifier once; the
  // checks below verify every signed row with it.
  BW_TRY(auto verifier, load_installation_verifier(snapshot.document.identity));

  BW_TRY(auto controller, checks.controller_operations(connection, snapshot, verifier));
  state.controller_operations = std::move(controller);
  BW_TRY(auto pending_context, checks.context_pending(connection, snapshot, verifier));
  state.context_pending = std::move(pending_context);
  if (families.economics_journal) {
    BW_TRY_STATUS(checks.economics_journal(connection, snapshot, verifier));
  }
  BW_TRY_STATUS(checks.pricing_rows(connection, snapshot, verifier));
  BW_TRY(auto extensions, checks.rental_extensions(connection, snapshot, verifier));
  state.rental_extensions = std::move(extensions);
  BW_TRY(auto executions, checks.price_journal(connection, snapshot, verifier));
  state.set_executions(std::move(executions));
  if (families.native_tables) {
    BW_TRY_STATUS(checks.native_tables(connection, snapshot, verifier));
  }
  return Ok<ProfileError>();
}

ProfileResult<ProfileState> load_verified_profile(SqliteConnection& connection, const IdentityBinding& expected,
                                                  const ProfileSnapshotContext& context,
                                                  const ProfileLoadChecks& checks) {
  count_verified_load();
  // Before any read of this load can end in a rollback.
  settle_price_replay_base(connection);
  BW_TRY(auto row_state, load_verified_profile_row(connection, expected, context));
  ProfileState state = std::move(row_state);
  BW_TRY_STATUS(load_families_beside_row(connection, state, checks, StoredFamilies{}));
  return state;
}

ProfileResult<ProfileState> load_verified_profile_snapshot(SqliteConnection& connection,
                                                           const IdentityBinding& expected,
                                                           const ProfileSnapshotContext& context,
                                                           const ProfileLoadChecks& checks) {
  BW_TRY(auto state, load_verified_profile(connection, expected, context, checks));
  // The journal was still replayed and verified in full; only the resulting list is dropped.
  state.clear_executions();
  return state;
}

ProfileStatus update_profile_row(SqliteConnection& connection, const ProfileSnapshot& snapshot,
                                 std::span<const std::uint8_t> custody_blob, std::uint64_t expected_generation) {
  // An empty or oversized blob is refused before any SQL runs, so the stored row keeps its old
  // blob.
  if (custody_blob.empty() || custody_blob.size() > kMaxCustodyBlobBytes) return profile_corrupt();
  BW_TRY(auto text, serialize_profile_document(snapshot.document));
  if (!is_valid_utf8(text)) return profile_corrupt();
  // The row changes only if it still holds the expected generation. With 7 expected and 8 in the
  // snapshot, a row at 7 becomes 8; a row already at 8 matches nothing. The parameters are
  // numbered out of textual order: ?4 is the expected generation and ?5 the schema version.
  BW_TRY(auto use, connection.statement(
      "UPDATE bw_native_profile SET generation=?1,document=?2,custody_blob=?3 WHERE id=1 AND schema_version=?5 AND "
      "generation=?4"));
  BW_TRY_STATUS(use.bind(1, snapshot.generation));
  BW_TRY_STATUS(use.bind(2, std::string_view(text)));
  BW_TRY_STATUS(use.bind(3, custody_blob));
  BW_TRY_STATUS(use.bind(4, expected_generation));
  BW_TRY_STATUS(use.bind(5, std::int64_t{kProfileSchemaVersion}));
  BW_TRY_STATUS(use.run());
  // An UPDATE that matches no row still succeeds in SQLite, so the change count is what reveals
  // the conflict. It must be read before another write on this connection replaces it. A missing
  // row or another schema version ends here too.
  if (connection.changes() != 1) return profile_conflict();
  return Ok<ProfileError>();
}

// Compares generation, custody blob and serialized document; the account, the issuer and the
// pending records play no part. The cheap comparisons come first, and a document that cannot be
// serialized gives an error, not false.
ProfileResult<bool> profile_snapshots_equal(const ProfileState& a, const ProfileState& b) {
  if (a.snapshot.generation != b.snapshot.generation || a.custody_blob != b.custody_blob) return false;
  BW_TRY(auto first, serialize_profile_document(a.snapshot.document));
  BW_TRY(auto second, serialize_profile_document(b.snapshot.document));
  return first == second;
}

std::array<std::uint8_t, 32> retained_account_session_digest(const RetainedAccountSession& session) {
  // The tag and its terminating zero byte, 49 bytes in all.
  std::string bytes("velmorant:brackenway:retained-account-session:v1");
  bytes.push_back('\0');
  // The order of the fields is part of the digest: swapping two of them gives another value for
  // the same session.
  append_field(bytes, session.account_id);
  append_field(bytes, session.startup_nonce);
  append_field(bytes, session.session_id);
  std::string epoch;
  for (int shift = 56; shift >= 0; shift -= 8) {
    epoch.push_back(static_cast<char>((session.activation_epoch >> shift) & 0xffU));
  }
  // The epoch is a field like the others, so its eight big-endian bytes follow a length of 8.
  // Epoch 1 adds sixteen bytes: seven zeros and 08, then seven zeros and 01.
  append_field(bytes, epoch);
  return sha256(bytes);
}

}  // namespace bw
