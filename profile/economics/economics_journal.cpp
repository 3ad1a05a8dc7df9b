/*
 * Appends events to the journal table and rebuilds the state of every rig by replaying it from the
 * first row. A replay ties four things together: the row's columns, the event stored in the row,
 * the digest chain from row to row, and the signed head in the snapshot, which must name the last
 * row. Finished replays are remembered in a process-wide memo under a hash of everything the
 * result depends on. The per-rig reads and the check after an append go through that memo. The
 * snapshot must carry the head and generation that belong to the table's present content.
 */
#include "profile/economics/economics_journal.h"

#include <string>
#include <utility>
#include <vector>

#include "core/util/byte_text.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/economics/economics_replay_memo.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/profile_statements.h"

namespace bw::economics {
namespace {

// Used to find the table in the expected schema. The statements below spell the name out again, so
// a rename has to change them all.
constexpr std::string_view kTableName = "bw_native_economics_events";
constexpr std::string_view kTableExistsSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND "
    "name='bw_native_economics_events')";
constexpr std::string_view kAnyRowSql = "SELECT EXISTS(SELECT 1 FROM bw_native_economics_events)";
// Names no columns, so the values go in by the table's declared column order: sequence,
// generation, event, digest.
constexpr std::string_view kInsertSql = "INSERT INTO bw_native_economics_events VALUES(?1,?2,?3,?4)";
// This text and kKeyRowsSql must both select the columns in the order read_row takes them, 0 to 3,
// and sort by sequence, because both loops count positions upward from 1.
constexpr std::string_view kReplayRowsSql =
    "SELECT sequence,recorded_generation,event,event_sha256\n"
    "         FROM bw_native_economics_events ORDER BY sequence";
constexpr std::string_view kKeyRowsSql =
    "SELECT sequence,recorded_generation,event,event_sha256 FROM bw_native_economics_events "
    "ORDER BY sequence";
// Part of every memo key, so changing it makes all earlier keys miss.
constexpr std::string_view kReplayKeyTag = "velmorant.brackenway.complete-economics-replay/v1";

struct StoredRow {
  std::int64_t sequence = 0;
  std::int64_t recorded_generation = 0;
  std::vector<std::uint8_t> event;
  std::string event_sha256;
};

// Keeps the integers signed as SQLite returns them; check_row has to pass before they are cast to
// unsigned.
ProfileResult<StoredRow> read_row(const StatementUse& use) {
  StoredRow row;
  BW_TRY(auto sequence, use.int64_column(0));
  BW_TRY(auto generation, use.int64_column(1));
  BW_TRY(auto event, use.blob_column(2));
  BW_TRY(auto digest, use.text_column(3));
  row.sequence = sequence;
  row.recorded_generation = generation;
  row.event = std::move(event);
  row.event_sha256 = std::move(digest);
  return row;
}

// The row's own columns against the position it holds and the store.
ProfileStatus check_row(const StoredRow& row, std::uint64_t expected, std::uint64_t generation) {
  // Sequences must run 1, 2, 3 without a gap: rows 1, 2, 4 fail at the third, where 4 meets an
  // expected 3. The test for values below 1 comes before the cast, which would turn -1 into
  // 2^64-1.
  if (expected > kMaxEconomicsEvents || row.sequence < 1 ||
      static_cast<std::uint64_t>(row.sequence) != expected) {
    return profile_binding();
  }
  // A row cannot have been recorded in a generation later than the one the snapshot stands at.
  if (row.recorded_generation < 1 || static_cast<std::uint64_t>(row.recorded_generation) > generation) {
    return profile_binding();
  }
  if (row.event.empty() || row.event.size() > kMaxEconomicsEventBytes) return profile_binding();
  if (!is_digest_text(row.event_sha256)) return profile_binding();
  return Ok<ProfileError>();
}

// One stored row after its column checks: the event it holds, checked
// against its row, the chain and its canonical form, applied to `state`.
ProfileStatus replay_row(const StoredRow& row, const std::optional<std::string>& previous,
                         std::uint64_t expected, const InstallationVerifier& verifier,
                         EconomicsState& state) {
  // A view into the row's bytes, not a copy, so `row` must stay unchanged until the comparisons
  // below are done.
  const std::string_view stored = text_of_bytes(row.event);
  auto event = read_economics_event(stored);
  if (!event) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY_STATUS(verify_economics_event(*event, verifier));
  // The event repeats its sequence and generation, so a genuine event moved to another row is
  // refused here.
  if (event->sequence != expected ||
      event->recorded_generation != static_cast<std::uint64_t>(row.recorded_generation)) {
    return profile_binding();
  }
  // Compares two optionals: at the first row `previous` is empty, so the event must have no
  // predecessor digest, and from the second row on both must hold the same text.
  if (event->previous_sha256 != previous) return profile_binding();
  auto canonical = economics_event_bytes(*event);
  if (!canonical) {
    // Longer once canonical than the stored text: not the canonical form.
    if (canonical.error().kind == ProfileErrorKind::Overflow) return profile_binding();
    return Err{canonical.error()};
  }
  // Parsing accepts white space and other spellings of the same value; this comparison allows only
  // the one canonical text, so an event has a single stored form and a single digest.
  if (*canonical != stored) return profile_binding();
  if (sha256_hex(stored) != row.event_sha256) return profile_binding();
  // Comes last, so an event that fails any check above never touches the state.
  return apply_economics_event(state, *event, verifier);
}

// Reads that see one state: a deferred transaction of its own when the
// caller has none, always rolled back.
class ReadSnapshot {
 public:
  static ProfileResult<ReadSnapshot> begin_if_needed(SqliteConnection& db) {
    // Inside the caller's transaction the object holds null, and its destructor leaves that
    // transaction alone.
    if (db.in_transaction()) return ReadSnapshot(nullptr);
    auto begun = db.execute("BEGIN");
    if (!begun) {
      // A failed BEGIN is followed by a rollback only if the connection still reports an open
      // transaction.
      if (db.in_transaction()) (void)db.execute("ROLLBACK");
      return Err{begun.error()};
    }
    return ReadSnapshot(&db);
  }
  // Clears the source, so that just one object performs the rollback after a move.
  ReadSnapshot(ReadSnapshot&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  ReadSnapshot& operator=(ReadSnapshot&&) = delete;
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot() {
    if (db_ != nullptr && db_->in_transaction()) (void)db_->execute("ROLLBACK");
  }

 private:
  explicit ReadSnapshot(SqliteConnection* db) : db_(db) {}
  SqliteConnection* db_;
};

// The memo key: the tag and a zero byte, the installation key, the head's
// compact JSON with its length, every row's columns (each row checked as the
// replay checks it), and the next sequence. Nothing when the head cannot be
// written or the hash fails; the replay then runs without the memo.
ProfileResult<std::optional<EconomicsReplayKey>> replay_key(SqliteConnection& db,
                                                            const EconomicsSnapshot& snapshot,
                                                            const InstallationVerifier& verifier) {
  // Dereferences the head without a test; the caller must have made sure there is one.
  auto head_json = economics_head_compact_json(*snapshot.head);
  if (!head_json) return std::optional<EconomicsReplayKey>{};
  ReplayKeyHasher hasher;
  hasher.add(bytes_of(kReplayKeyTag));
  const std::uint8_t zero = 0;
  hasher.add({&zero, 1});
  hasher.add(verifier.public_key());
  // The length goes in before the text so that the border between the head and the rows is part of
  // the hash. Without lengths, different splits of the same bytes could give one key.
  hasher.add_u64(head_json->size());
  hasher.add(bytes_of(*head_json));

  BW_TRY(auto use, db.statement(kKeyRowsSql));
  std::uint64_t expected = 1;
  for (;;) {
    BW_TRY(auto more, use.step());
    if (!more) break;
    BW_TRY(auto row, read_row(use));
    // A failing row is returned as an error, not as an empty key, so the caller stops there
    // instead of falling back to a replay.
    BW_TRY_STATUS(check_row(row, expected, snapshot.generation));
    hasher.add_u64(static_cast<std::uint64_t>(row.sequence));
    hasher.add_u64(static_cast<std::uint64_t>(row.recorded_generation));
    hasher.add_u64(row.event.size());
    hasher.add(row.event);
    hasher.add(bytes_of(row.event_sha256));
    ++expected;
  }
  // Closes the key with the number after the last row: 4 for three rows, 1 for an empty table.
  hasher.add_u64(expected);
  return hasher.digest();
}

}  // namespace

std::string_view economics_events_table_sql() {
  for (const ExpectedSchemaObject& object : expected_customer_schema()) {
    // The returned view points into the schema's own text. An entry without SQL is passed over,
    // and an empty result means that no usable definition was found.
    if (object.type == "table" && object.name == kTableName && object.sql) return *object.sql;
  }
  return {};
}

ProfileResult<bool> economics_table_exists(SqliteConnection& db) {
  BW_TRY(auto use, db.statement(kTableExistsSql));
  BW_TRY_STATUS(use.step_row());
  return use.flag_column(0);
}

// Expects the snapshot to hold the new head already, the one signed together with this event. It
// opens no transaction for the insert, so if a later step fails, undoing the row or the created
// table is up to the caller's transaction.
ProfileStatus append_economics_event(SqliteConnection& db, const EconomicsSnapshot& snapshot,
                                     const SignedEconomicsRecords& records,
                                     const InstallationVerifier& verifier) {
  const Event& event = records.event;
  const JournalHead& head = records.head;
  BW_TRY_STATUS(verify_economics_event(event, verifier));
  BW_TRY_STATUS(verify_economics_head(head, verifier));
  if (!snapshot.head || *snapshot.head != head || event.recorded_generation != snapshot.generation) {
    return profile_binding();
  }
  BW_TRY(auto bytes, economics_event_bytes(event));
  // Ties the two signed records together: the head has to name the digest of exactly the bytes
  // about to be stored.
  if (sha256_hex(bytes) != head.event_sha256) return profile_binding();

  BW_TRY(auto exists, economics_table_exists(db));
  if (!exists) {
    // The table is created only along with event 1. A later event without a table means the
    // earlier rows are gone, and creating an empty one would hide that.
    if (event.sequence != 1) return profile_binding();
    const std::string_view create = economics_events_table_sql();
    if (create.empty()) return profile_error(ProfileErrorKind::Database);
    BW_TRY_STATUS(db.execute(create));
  }

  // Event 5 has to name the digest stored for sequence 4. A mismatch is a Conflict, unlike the
  // binding errors above: the event was built on a different predecessor.
  BW_TRY(auto previous, read_economics_event_digest(db, static_cast<std::int64_t>(event.sequence - 1)));
  if (previous != event.previous_sha256) return profile_error(ProfileErrorKind::Conflict);

  BW_TRY(auto insert, db.statement(kInsertSql));
  BW_TRY_STATUS(
      insert.bind_all(event.sequence, event.recorded_generation, bytes_of(bytes), std::string_view(head.event_sha256)));
  BW_TRY_STATUS(insert.run());

  // Replays with the new row in place, which also checks that the head's sequence is that of the
  // last row, something not compared above.
  return check_economics_journal(db, snapshot, verifier);
}

ProfileResult<EconomicsState> replay_economics_events(SqliteConnection& db,
                                                      const EconomicsSnapshot& snapshot,
                                                      const InstallationVerifier& verifier) {
  BW_TRY(auto exists, economics_table_exists(db));
  // Without a head the journal must be empty. A missing table and a table with no rows both give
  // the empty state; any row is refused, since no head vouches for it.
  if (!snapshot.head) {
    if (!exists) return EconomicsState{};
    BW_TRY(auto any, db.statement(kAnyRowSql));
    BW_TRY_STATUS(any.step_row());
    BW_TRY(auto has_rows, any.flag_column(0));
    if (has_rows) return profile_binding();
    return EconomicsState{};
  }
  const JournalHead& head = *snapshot.head;
  BW_TRY_STATUS(verify_economics_head(head, verifier));
  if (!exists) return profile_binding();

  BW_TRY(auto use, db.statement(kReplayRowsSql));
  EconomicsState state;
  std::uint64_t expected = 1;
  std::optional<std::string> previous;
  for (;;) {
    BW_TRY(auto more, use.step());
    if (!more) break;
    BW_TRY(auto row, read_row(use));
    BW_TRY_STATUS(check_row(row, expected, snapshot.generation));
    BW_TRY_STATUS(replay_row(row, previous, expected, verifier, state));
    // The digest becomes the link for the next row only after replay_row has matched it to the
    // event's bytes.
    previous = std::move(row.event_sha256);
    ++expected;
  }
  // Catches rows missing at the end, which the chain alone cannot show. After three rows
  // `expected` is 4, so the head must say 3; a head at 5 over four rows is refused. With no rows
  // `previous` is empty and equals no digest.
  if (expected - 1 != head.sequence || previous != head.event_sha256) return profile_binding();
  return state;
}

ProfileResult<EconomicsState> complete_economics_replay(SqliteConnection& db,
                                                        const EconomicsSnapshot& snapshot,
                                                        const InstallationVerifier& verifier) {
  BW_TRY_STATUS(ReadSnapshot::begin_if_needed(db));
  if (!snapshot.head) return replay_economics_events(db, snapshot, verifier);
  BW_TRY(auto exists, economics_table_exists(db));
  if (!exists) return replay_economics_events(db, snapshot, verifier);

  // Building the key reads and hashes every row on each call, even when the memo has the answer. A
  // hit saves the parsing, the verification and the applying of events, not the table scan.
  BW_TRY(auto key, replay_key(db, snapshot, verifier));
  if (!key) return replay_economics_events(db, snapshot, verifier);
  EconomicsReplayMemo& memo = process_economics_replay_memo();
  if (auto remembered = memo.find(*key)) return std::move(*remembered);
  auto state = replay_economics_events(db, snapshot, verifier);
  // Only successful replays are remembered; a failing journal is replayed and reported anew each
  // time.
  if (state) memo.remember(*key, *state);
  return state;
}

ProfileStatus check_economics_journal(SqliteConnection& db, const EconomicsSnapshot& snapshot,
                                      const InstallationVerifier& verifier) {
  BW_TRY_STATUS(complete_economics_replay(db, snapshot, verifier));
  return Ok<ProfileError>();
}

ProfileResult<std::optional<RigEconomicsState>> economics_state_for_rig(
    SqliteConnection& db, const EconomicsSnapshot& snapshot, const InstallationVerifier& verifier,
    std::string_view rig_id) {
  // A malformed rig id is refused before the journal is read at all.
  BW_TRY_STATUS(check_journal_rig_id(rig_id));
  BW_TRY(auto state, complete_economics_replay(db, snapshot, verifier));
  auto found = state.find(rig_id);
  // A rig without events is a success with nothing in it, distinct from a journal that fails its
  // checks.
  if (found == state.end()) return std::optional<RigEconomicsState>{};
  return std::optional<RigEconomicsState>(std::move(found->second));
}

ProfileResult<std::optional<RigEconomicsView>> rig_economics_view(
    SqliteConnection& db, const EconomicsSnapshot& snapshot, const InstallationVerifier& verifier,
    std::string_view rig_id) {
  // The whole journal is checked even for one rig, so a bad row of another rig makes this view
  // fail too.
  BW_TRY(auto state, economics_state_for_rig(db, snapshot, verifier, rig_id));
  if (!state) return std::optional<RigEconomicsView>{};
  return std::optional<RigEconomicsView>(rig_economics_view_of(rig_id, *state));
}

}  // namespace bw::economics
