/*
 * Checks that the rows of the journal table and the signed head and generation in the snapshot are
 * accepted only when they agree. Most tests build a journal with Journal::record, change a stored
 * cell, the spelling of an event or the snapshot, and expect a particular error kind from the next
 * load. Others append prepared records directly to separate the append checks from signing. The
 * memo tests cover when a replay result may be reused; the process-wide memo is shared with other
 * tests, so its hits are compared as differences.
 */
#include "profile/economics/economics_journal.h"

#include <gtest/gtest.h>

#include "profile/economics/economics_replay_memo.h"
#include "profile/tests/economics/economics_fixture.h"
#include "profile/tests/economics/economics_replay_memo_test_peer.h"
#include "testing/sanitizer_build.h"

namespace bw::economics {
namespace {

using test::Journal;
using test::kind_of;

// The table's statement exactly as the format gives it.
constexpr std::string_view kTableSql =
    "CREATE TABLE bw_native_economics_events(\n"
    "     sequence INTEGER PRIMARY KEY CHECK(sequence>=1),\n"
    "     recorded_generation INTEGER NOT NULL CHECK(recorded_generation>=1),\n"
    "     event BLOB NOT NULL CHECK(typeof(event)='blob' AND length(event)>=1 AND "
    "length(event)<=262144),\n"
    "     event_sha256 TEXT NOT NULL CHECK(length(event_sha256)=64 AND event_sha256 NOT GLOB "
    "'*[^0-9a-f]*'))";

// Overload for replay and load results. It stands beside test::kind_of, which takes a status, and
// likewise reports success as Missing.
ProfileErrorKind kind_of(const ProfileResult<EconomicsState>& result) {
  return result.ok() ? ProfileErrorKind::Missing : result.error().kind;
}
std::string text_column(SqliteConnection& db, std::string_view sql) {
  auto use = db.statement(sql);
  EXPECT_TRUE(use.ok());
  // The statement has to be stepped to a row before a column can be read; a query without a row
  // gives an empty string.
  if (!use.ok() || !use->step_row().ok()) return {};
  auto text = use->text_column(0);
  return text.ok() ? *text : std::string();
}

std::string event_blob(SqliteConnection& db, std::int64_t sequence) {
  auto use = db.statement("SELECT event FROM bw_native_economics_events WHERE sequence=?1");
  // The && chain keeps the order the statement needs: the parameter is bound before the step that
  // runs the query.
  EXPECT_TRUE(use.ok() && use->bind(1, sequence).ok() && use->step_row().ok());
  auto blob = use->blob_column(0);
  return blob.ok() ? std::string(blob->begin(), blob->end()) : std::string();
}

// Replaces row `sequence` with `blob` under its own digest and points the
// document head at it, so only the blob's spelling is left to refuse.
void restore_row(Journal& j, std::int64_t sequence, const std::string& blob) {
  auto use = j.db.statement(
      "UPDATE bw_native_economics_events SET event=?1,event_sha256=?2 WHERE sequence=?3");
  ASSERT_TRUE(use.ok());
  ASSERT_TRUE(use->bind(1, bytes_of(blob)).ok());
  ASSERT_TRUE(use->bind(2, std::string_view(sha256_hex(blob))).ok());
  ASSERT_TRUE(use->bind(3, sequence).ok());
  ASSERT_TRUE(use->run().ok());
  // The new head names `sequence` as the last row, so the result can load only when no later row
  // exists. The callers use a journal of one row, and the generation stays unchanged.
  j.snapshot.head = test::signed_head(static_cast<std::uint64_t>(sequence), sha256_hex(blob));
}

// A journal of the whole road of one rig: saved, put prepared and completed,
// observed, saved again.
Journal road() {
  // Rows 1 to 5 are recorded at generations 1 to 5. Tests address them by number, for example row
  // 3 as the completed put, so a step added or moved here changes what those tests damage.
  Journal j;
  EXPECT_TRUE(j.record(test::local_set(1)).ok());
  EXPECT_TRUE(j.record(test::prepared_put(1)).ok());
  EXPECT_TRUE(j.record(test::completed_put(1)).ok());
  EXPECT_TRUE(j.record(test::observed_get()).ok());
  EXPECT_TRUE(j.record(test::local_set(2)).ok());
  return j;
}

TEST(EconomicsJournal, AnEmptyProfileHasNoTableAndNoState) {
  Journal j;
  EXPECT_FALSE(*economics_table_exists(j.db));
  auto state = j.load();
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE(state->empty());
  // A rig the journal does not know gives an empty optional, not an error.
  auto rig = economics_state_for_rig(j.db, j.snapshot, test::verifier(), test::kRig);
  ASSERT_TRUE(rig.ok());
  EXPECT_FALSE(rig->has_value());
  EXPECT_FALSE(j.db.in_transaction());
}

TEST(EconomicsJournal, TheFirstEventCreatesTheTableWithItsExactStatement) {
  Journal j;
  ASSERT_TRUE(j.record(test::local_set(1)).ok());
  EXPECT_EQ(economics_events_table_sql(), kTableSql);
  // SQLite keeps the text of the statement in sqlite_master, so even a changed space or line break
  // inside it shows up here.
  EXPECT_EQ(text_column(j.db, "SELECT sql FROM sqlite_master WHERE name='bw_native_economics_events'"),
            kTableSql);
  EXPECT_EQ(j.integer("SELECT sequence FROM bw_native_economics_events"), 1);
  EXPECT_EQ(j.integer("SELECT recorded_generation FROM bw_native_economics_events"), 1);
  EXPECT_EQ(text_column(j.db, "SELECT typeof(event) FROM bw_native_economics_events"), "blob");
  EXPECT_EQ(event_blob(j.db, 1), *economics_event_bytes(j.last.event));
  EXPECT_EQ(text_column(j.db, "SELECT event_sha256 FROM bw_native_economics_events"),
            j.snapshot.head->event_sha256);
  EXPECT_FALSE(j.last.event.previous_sha256.has_value());
  EXPECT_EQ(j.snapshot.head->sequence, 1U);

  // Every rule of the statement holds in the table it made: a row that breaks
  // one is refused, and the same row with that one value mended is taken.
  const char* const bad_rows[] = {
      "INSERT INTO bw_native_economics_events VALUES(0,1,x'01',printf('%.64c','a'))",
      "INSERT INTO bw_native_economics_events VALUES(5,0,x'01',printf('%.64c','a'))",
      "INSERT INTO bw_native_economics_events VALUES(5,NULL,x'01',printf('%.64c','a'))",
      "INSERT INTO bw_native_economics_events VALUES(5,1,'01',printf('%.64c','a'))",
      "INSERT INTO bw_native_economics_events VALUES(5,1,x'',printf('%.64c','a'))",
      "INSERT INTO bw_native_economics_events VALUES(5,1,zeroblob(262145),printf('%.64c','a'))",
      "INSERT INTO bw_native_economics_events VALUES(5,1,x'01',NULL)",
      "INSERT INTO bw_native_economics_events VALUES(5,1,x'01',printf('%.63c','a'))",
      "INSERT INTO bw_native_economics_events VALUES(5,1,x'01',printf('%.64c','A'))",
      "INSERT INTO bw_native_economics_events VALUES(5,1,x'01',printf('%.63c','a')||'g')",
  };
  // Sequences 0 and 5 do not collide with row 1, so each refusal comes from a column rule and not
  // from the primary key. The NULL rows depend on NOT NULL, because a CHECK whose result is NULL
  // passes in SQLite. In SQLite, printf('%.64c','a') repeats the letter 64 times, and GLOB is
  // case-sensitive, so 'A' fails the digest rule.
  for (const char* sql : bad_rows) {
    auto use = j.db.statement(sql);
    ASSERT_TRUE(use.ok()) << sql;
    EXPECT_FALSE(use->run().ok()) << sql;
  }
  // The event is exactly 262144 bytes, the largest size allowed, while the refused row above had
  // one byte more. The table accepts sequence 5 straight after 1; gaps are found by the replay,
  // not by the table.
  auto good = j.db.statement(
      "INSERT INTO bw_native_economics_events VALUES(5,1,zeroblob(262144),printf('%.64c','a'))");
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(good->run().ok());
}

TEST(EconomicsJournal, ReplayGivesEveryRigsState) {
  Journal j = road();
  // Local revisions count per rig: this is the sixth event of the journal, yet the first for rig
  // "42", so its revision is 1.
  ASSERT_TRUE(j.record(test::local_set(1, "42")).ok());
  auto state = j.replay();
  ASSERT_TRUE(state.ok()) << static_cast<int>(state.error().kind);
  ASSERT_EQ(state->size(), 2U);
  const RigEconomicsState& rig = state->at(test::kRig);
  EXPECT_EQ(rig.local_revision, 2U);
  // The completed put in row 3 settled the put prepared in row 2.
  EXPECT_FALSE(rig.pending_put.has_value());
  // The observation in row 4 came after the completion and replaces its server head; the local
  // save in row 5 leaves the server head alone.
  EXPECT_EQ(rig.server, test::observed_get().server);
  EXPECT_EQ(state->at("42").local_revision, 1U);
  auto memoized = j.load();
  ASSERT_TRUE(memoized.ok());
  EXPECT_EQ(*memoized, *state);
  EXPECT_FALSE(j.db.in_transaction()) << "its own read transaction is rolled back";
  {
    // SQLite does not nest BEGIN, so a load inside an open transaction has to use that one and
    // must not end it, or the caller's write would lose its protection.
    auto tx = SqliteTransaction::begin_immediate(j.db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(j.load().ok());
    EXPECT_TRUE(j.db.in_transaction()) << "the caller's transaction is left open";
  }
  auto view = rig_economics_view(j.db, j.snapshot, test::verifier(), test::kRig);
  ASSERT_TRUE(view.ok() && view->has_value());
  EXPECT_EQ((*view)->local_revision, 2U);
  // A malformed rig id is an error here, unlike a well-formed id without events, which gives an
  // empty optional.
  auto refused = economics_state_for_rig(j.db, j.snapshot, test::verifier(), "+123456");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ProfileErrorKind::Binding);
}

TEST(EconomicsJournal, ARefusedEventLeavesNothingBehind) {
  Journal j;
  // A rig's first saved revision must be 1, so starting at 2 is refused.
  EXPECT_EQ(kind_of(j.record(test::local_set(2))), ProfileErrorKind::Binding);
  EXPECT_EQ(kind_of(j.record(test::local_set(1, "+1"))), ProfileErrorKind::Binding);
  // The first append also creates the table, so a refused first event must not leave even an empty
  // table.
  EXPECT_FALSE(*economics_table_exists(j.db));
  EXPECT_FALSE(j.snapshot.head.has_value());

  ASSERT_TRUE(j.record(test::local_set(1)).ok());
  ASSERT_TRUE(j.record(test::prepared_put(1)).ok());
  const JournalHead head = *j.snapshot.head;
  // The same put cannot be prepared again while the first one still waits for its completion.
  EXPECT_EQ(kind_of(j.record(test::prepared_put(1))), ProfileErrorKind::Binding);
  CompletedPut no_owner_digest = test::completed_put(1);
  no_owner_digest.server = ServerHead{};
  EXPECT_EQ(kind_of(j.record(no_owner_digest)), ProfileErrorKind::Binding);
  // The digests stay complete here, so revision 0 alone causes the refusal.
  CompletedPut revision_zero = test::completed_put(1);
  revision_zero.server.revision = 0;
  EXPECT_EQ(kind_of(j.record(revision_zero)), ProfileErrorKind::Binding);
  EXPECT_EQ(j.integer("SELECT count(*) FROM bw_native_economics_events"), 2);
  // The head still names row 2, which shows that the snapshot did not move on with the three
  // refused writes.
  EXPECT_EQ(*j.snapshot.head, head);
  EXPECT_TRUE(j.replay().ok());
}

TEST(EconomicsJournal, AppendRefusesEventsTheDocumentDoesNotCarry) {
  Journal j;
  ASSERT_TRUE(j.record(test::local_set(1)).ok());
  // Signing writes nothing, so the table still holds one row while the records for row 2 are ready
  // to be appended under different snapshots.
  auto next = sign_economics_records(j.snapshot.head, 2, test::local_set(2), test::signer(),
                                     test::verifier());
  ASSERT_TRUE(next.ok());
  // What the document holds once it carries this event: the new head together with the generation
  // the event was signed for. The cases below each change one of the two.
  const EconomicsSnapshot carried{next->head, 2};

  struct Case {
    const char* name;
    EconomicsSnapshot snapshot;
    ProfileErrorKind kind;
  };
  const Case cases[] = {
      {"document without the new head", {j.snapshot.head, 2}, ProfileErrorKind::Binding},
      {"another generation", {next->head, 3}, ProfileErrorKind::Binding},
  };
  for (const Case& c : cases) {
    // Each case gets its own transaction, dropped uncommitted at the end of the pass, so the next
    // one can begin.
    auto tx = SqliteTransaction::begin_immediate(j.db);
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(kind_of(append_economics_event(j.db, c.snapshot, *next, test::verifier())), c.kind)
        << c.name;
  }
  {
    // A chain forked from a head the table does not hold.
    const JournalHead forked = test::signed_head(1, std::string(64, 'e'));
    // The forked head is validly signed and names sequence 1 like the real one, so signing accepts
    // it and only the append can notice that row 1 has another digest. That is a Conflict, while a
    // snapshot that does not carry the records gives Binding.
    auto fork = sign_economics_records(forked, 2, test::local_set(2), test::signer(), test::verifier());
    ASSERT_TRUE(fork.ok());
    auto tx = SqliteTransaction::begin_immediate(j.db);
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(kind_of(append_economics_event(j.db, {fork->head, 2}, *fork, test::verifier())),
              ProfileErrorKind::Conflict);
  }
  {
    // Without the table only a first event may be appended.
    Journal empty;
    auto tx = SqliteTransaction::begin_immediate(empty.db);
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(kind_of(append_economics_event(empty.db, carried, *next, test::verifier())),
              ProfileErrorKind::Binding);
  }
  auto tx = SqliteTransaction::begin_immediate(j.db);
  ASSERT_TRUE(tx.ok());
  // The same records are accepted once the snapshot matches, so the earlier refusals came from the
  // snapshots and left the journal unchanged.
  EXPECT_TRUE(append_economics_event(j.db, carried, *next, test::verifier()).ok());
}

TEST(EconomicsJournal, AnyChangedStoredCellRefusesTheLoad) {
  struct Case {
    const char* name;
    std::vector<const char*> sql;
    // Binding is the usual outcome because the altered data still reads but no longer agrees with
    // digest, signature or chain. The truncated event loses its closing brace and cannot be read
    // at all, hence Corrupt.
    ProfileErrorKind kind = ProfileErrorKind::Binding;
  };
  // The changed time has as many digits as before, so that event remains readable. In the
  // generation case only the column becomes 1, while the signed event in row 2 still says 2. The
  // swap needs a detour because sequence is the primary key: rows 2 and 3 first move to 12 and 13,
  // then 13 becomes 2 and 12 becomes 3. Writing 3 into row 2 directly would collide.
  const Case cases[] = {
      {"event byte", {"UPDATE bw_native_economics_events SET event=CAST(replace(CAST(event AS TEXT),"
                      "'\"recorded_at\":1700000100','\"recorded_at\":1700000101') AS BLOB) "
                      "WHERE sequence=2"}},
      {"event truncated", {"UPDATE bw_native_economics_events SET event=substr(event,1,length(event)-1) "
                           "WHERE sequence=3"},
       ProfileErrorKind::Corrupt},
      {"event digest", {"UPDATE bw_native_economics_events SET event_sha256="
                        "'0000000000000000000000000000000000000000000000000000000000000000' "
                        "WHERE sequence=1"}},
      {"generation", {"UPDATE bw_native_economics_events SET recorded_generation=1 WHERE sequence=2"}},
      {"sequence", {"UPDATE bw_native_economics_events SET sequence=9 WHERE sequence=5"}},
      {"row removed", {"DELETE FROM bw_native_economics_events WHERE sequence=3"}},
      {"last row removed", {"DELETE FROM bw_native_economics_events WHERE sequence=5"}},
      {"rows swapped", {"UPDATE bw_native_economics_events SET sequence=sequence+10 WHERE sequence IN (2,3)",
                        "UPDATE bw_native_economics_events SET sequence=2 WHERE sequence=13",
                        "UPDATE bw_native_economics_events SET sequence=3 WHERE sequence=12"}},
      {"table dropped", {"DROP TABLE bw_native_economics_events"}},
  };
  for (const Case& c : cases) {
    Journal j = road();
    // This load succeeds and the road ends settled, so the memo can already hold its result. The
    // load after the change must be refused all the same.
    ASSERT_TRUE(j.load().ok());
    for (const char* sql : c.sql) j.run(sql);
    auto loaded = j.load();
    EXPECT_EQ(kind_of(loaded), c.kind) << c.name;
  }
}

TEST(EconomicsJournal, TheDocumentHeadMustNameTheLastRow) {
  Journal j = road();
  const EconomicsSnapshot held = j.snapshot;
  // Rows without any head are refused, so a document that has lost its head does not pass as an
  // empty journal.
  j.snapshot.head.reset();
  EXPECT_EQ(kind_of(j.load()), ProfileErrorKind::Binding);
  j.snapshot = held;
  // This head is validly signed and gives row 4's true digest; it is wrong only because row 5
  // follows.
  j.snapshot.head = test::signed_head(4, text_column(j.db,
      "SELECT event_sha256 FROM bw_native_economics_events WHERE sequence=4"));
  EXPECT_EQ(kind_of(j.load()), ProfileErrorKind::Binding);
  j.snapshot = held;
  j.snapshot.generation = 4;  // the last row was recorded at 5
  EXPECT_EQ(kind_of(j.load()), ProfileErrorKind::Binding);
  j.snapshot = held;
  // The signature is well formed and made with the right key, but over another event digest, so
  // the result is Binding and not Corrupt.
  j.snapshot.head->signature = test::signed_head(5, std::string(64, 'e')).signature;
  EXPECT_EQ(kind_of(j.load()), ProfileErrorKind::Binding);

  j.snapshot = held;
  // With the rows gone but the head still present, the journal counts as cut off, not as empty.
  j.run("DELETE FROM bw_native_economics_events");
  EXPECT_EQ(kind_of(j.load()), ProfileErrorKind::Binding);
  j.snapshot.head.reset();
  EXPECT_TRUE(j.load().ok());  // an empty table without a head is an empty journal
}

TEST(EconomicsJournal, AReSpelledEventIsRefusedEvenWithAValidSignature) {
  const std::string domain_member = "\"domain\":\"" + std::string(kEconomicsEventDomain) + "\",";
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the domain member is passed
    // as an argument.
    std::string (*respell)(const std::string& canonical, const std::string& domain_member);
  };
  const Case cases[] = {
      {"members in declaration order",
       [](const std::string& s, const std::string& domain) {
         // The domain member is cut from its canonical place and put first:
         // {"a":1,"domain":"d","z":2} becomes {"domain":"d","a":1,"z":2}. substr(1) drops the old
         // opening brace, which the new text supplies itself.
         std::string out = s;
         out.erase(out.find(domain), domain.size());
         return "{" + domain + out.substr(1);
       }},
      {"white space", [](const std::string& s, const std::string&) { return s + "\n"; }},
      {"escaped character",
       [](const std::string& s, const std::string&) {
         std::string out = s;
         out.replace(out.find("velmorant"), 1, "\\u0076");
         return out;
       }},
      {"server member left out",
       [](const std::string& s, const std::string&) {
         std::string out = s;
         const std::string member = "\"commercial_policy_digest\":\"" + std::string(64, 'c') + "\",";
         out.erase(out.find(member), member.size());
         return out;
       }},
      {"previous_sha256 of the first event left out",
       [](const std::string& s, const std::string&) {
         std::string out = s;
         const std::string member = "\"previous_sha256\":null,";
         const auto at = out.find(member);
         // If the member is absent the text stays as it was, and the ASSERT_NE below reports it;
         // erasing at npos would throw instead.
         if (at != std::string::npos) out.erase(at, member.size());
         return out;
       }},
  };
  for (const Case& c : cases) {
    Journal j;
    // An observation suits all the cases: it carries a server head, and as the first event it
    // stores a null previous digest.
    ASSERT_TRUE(j.record(test::observed_get()).ok());
    const std::string canonical = event_blob(j.db, 1);
    const std::string respelled = c.respell(canonical, domain_member);
    ASSERT_NE(respelled, canonical) << c.name;
    // The re-spelled text still reads as the same, validly signed event.
    auto read = read_economics_event(respelled);
    ASSERT_TRUE(read.ok()) << c.name;
    // This case is exempt from the signature check because its text drops a signed value, where
    // the other cases only spell the same values differently.
    if (std::string_view(c.name) != "server member left out") {
      EXPECT_TRUE(verify_economics_event(*read, test::verifier()).ok()) << c.name;
    }
    restore_row(j, 1, respelled);
    EXPECT_EQ(kind_of(j.load()), ProfileErrorKind::Binding) << c.name;
    // Putting the canonical text back through the same helper loads again, so the refusal came
    // from the spelling and not from the rewritten digest or head.
    restore_row(j, 1, canonical);
    EXPECT_TRUE(j.load().ok()) << c.name;
  }
}

TEST(EconomicsJournal, TheMemoServesOnlySettledJournals) {
  EconomicsReplayMemo& memo = process_economics_replay_memo();
  Journal j;
  ASSERT_TRUE(j.record(test::local_set(1)).ok());
  // Other tests in the process add to this counter too, so it is read just before each step and
  // compared with that reading.
  std::uint64_t hits = EconomicsReplayMemoTestPeer::hits(memo);
  ASSERT_TRUE(j.load().ok());
  EXPECT_EQ(EconomicsReplayMemoTestPeer::hits(memo), hits + 1) << "the append's own check left the settled result";

  ASSERT_TRUE(j.record(test::prepared_put(1)).ok());
  hits = EconomicsReplayMemoTestPeer::hits(memo);
  auto open = j.load();
  ASSERT_TRUE(open.ok());
  // The second load would be a hit if the first had stored its result, so an unchanged count
  // covers both remembering and finding.
  ASSERT_TRUE(j.load().ok());
  EXPECT_EQ(EconomicsReplayMemoTestPeer::hits(memo), hits) << "a pending put is never remembered";
  EXPECT_TRUE(open->at(test::kRig).pending_put.has_value());

  ASSERT_TRUE(j.record(test::completed_put(1)).ok());
  hits = EconomicsReplayMemoTestPeer::hits(memo);
  auto settled = j.load();
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(EconomicsReplayMemoTestPeer::hits(memo), hits + 1);
  EXPECT_EQ(*settled, *j.replay());

  // A changed row is another key: the replay runs and refuses it.
  j.run("UPDATE bw_native_economics_events SET recorded_generation=2 WHERE sequence=1");
  hits = EconomicsReplayMemoTestPeer::hits(memo);
  EXPECT_EQ(kind_of(j.load()), ProfileErrorKind::Binding);
  EXPECT_EQ(EconomicsReplayMemoTestPeer::hits(memo), hits);
}

TEST(EconomicsJournal, TheMemoHoldsFourResultsAndStopsTrustingItselfAfterAFailure) {
  // A memo of its own, because the failure forced at the end leaves it bypassed for good, which
  // would break the hit counts of tests using the process-wide one.
  EconomicsReplayMemo memo;
  EconomicsState one;
  one.emplace(test::kRig, RigEconomicsState{});
  // Six different keys are more than the memo holds, so the earliest entries are pushed out while
  // key 5, added last, stays.
  for (std::uint8_t i = 0; i < 6; ++i) {
    EconomicsReplayKey key{};
    key[0] = i;
    memo.remember(key, one);
  }
  EXPECT_EQ(memo.size(), EconomicsReplayMemo::kMaxEntries);
  EXPECT_FALSE(memo.find(EconomicsReplayKey{}).has_value());  // the oldest went first
  EconomicsReplayKey newest{};
  newest[0] = 5;
  EXPECT_TRUE(memo.find(newest).has_value());
  // kRig has six characters, so the estimate for this otherwise empty state is 4096 + 6 + 4 =
  // 4106.
  EXPECT_EQ(estimate_replay_size(one), 4'096U + test::kRig.size() + 4U);

  EconomicsState large;
  RigEconomicsState big;
  // The response alone fills the whole size limit, so the estimate with its other parts goes over
  // it and remember stores nothing.
  big.last_response = std::vector<std::uint8_t>(EconomicsReplayMemo::kMaxEstimatedBytes, 1);
  large.emplace(test::kRig, big);
  EconomicsReplayKey large_key{};
  large_key[0] = 9;
  memo.remember(large_key, large);
  EXPECT_FALSE(memo.find(large_key).has_value());

  memo.fail_next_critical_section_for_testing();
  // This key was found a moment ago, so the miss comes from the forced failure. The last find has
  // no failure forced on it and still misses, because the memo stays bypassed.
  EXPECT_FALSE(memo.find(newest).has_value());
  EXPECT_TRUE(memo.bypassed());
  EXPECT_FALSE(memo.find(newest).has_value());
}

TEST(EconomicsJournal, AJournalOfTheLifetimeLimitReplaysAndTakesNoMore) {
  if (testing::kAddressSanitizerBuild) GTEST_SKIP() << "65,536 signed events: ordinary build only";
  Journal j;
  ASSERT_TRUE(j.db.execute(economics_events_table_sql()).ok());
  // One transaction holds all the inserts; otherwise SQLite would commit each row separately.
  ASSERT_TRUE(j.db.execute("BEGIN").ok());
  // Signed one by one rather than through the journal's own write, which
  // re-checks the whole journal on every append.
  // One LocalSet with its document digest made once; each event changes only
  // its revision.
  std::optional<std::string> previous;
  LocalSet data = test::local_set(1);
  for (std::uint64_t sequence = 1; sequence <= kMaxEconomicsEvents; ++sequence) {
    auto insert = j.db.statement("INSERT INTO bw_native_economics_events VALUES(?1,?2,?3,?4)");
    ASSERT_TRUE(insert.ok());
    data.local_revision = sequence;
    // The sequence also serves as the generation, so row n is recorded at generation n, as
    // Journal::record would have done. `previous` still holds the digest of the row before.
    const Event event = test::signed_event(data, sequence, previous, sequence);
    auto bytes = economics_event_bytes(event);
    ASSERT_TRUE(bytes.ok());
    // From here `previous` is this row's own digest. It goes into the event_sha256 column below
    // and is chained into the next event on the next pass, so it must change only after signing.
    previous = sha256_hex(*bytes);
    ASSERT_TRUE(insert->bind(1, static_cast<std::int64_t>(sequence)).ok());
    ASSERT_TRUE(insert->bind(2, static_cast<std::int64_t>(sequence)).ok());
    ASSERT_TRUE(insert->bind(3, bytes_of(*bytes)).ok());
    ASSERT_TRUE(insert->bind(4, std::string_view(*previous)).ok());
    ASSERT_TRUE(insert->run().ok());
  }
  const JournalHead head = test::signed_head(kMaxEconomicsEvents, *previous);
  ASSERT_TRUE(j.db.execute("COMMIT").ok());
  // The inserts bypassed Journal::record, so the snapshot has to be set by hand to name the last
  // row and its generation.
  j.snapshot = {head, kMaxEconomicsEvents};
  auto state = j.replay();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->at(test::kRig).local_revision, kMaxEconomicsEvents);
  // The revision is the next valid one for the rig, so only the journal's length can cause the
  // refusal. The whole error is compared, including which lifetime limit was reached.
  auto full = j.record(test::local_set(kMaxEconomicsEvents + 1));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), (ProfileError{ProfileErrorKind::LimitReached, 0, LifetimeLimit::EconomicsEvents}));
}

}  // namespace
}  // namespace bw::economics
