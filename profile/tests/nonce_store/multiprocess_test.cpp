// Several processes on one store at once: each runs the probe program and
// answers the driver's commands, all reading one clock file the driver moves.
// Every read of an answer is bounded by a deadline; nothing sleeps.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "profile/tests/nonce_store/nonce_store_fixture.h"

namespace bw::nonce_test {
namespace {

// Bounds one read_line call, so a stuck probe becomes a test failure instead of a hang.
constexpr int kAnswerDeadlineMs = 20000;

// Owns one child process and the two pipe ends that reach its standard input and output. Commands
// and answers are single lines, and a probe keeps its reservation between commands, so a test can
// hold a lock in one process while it questions another.
class Probe {
 public:
  Probe(const std::string& store, const std::string& locks, const std::string& clock, const std::string& key) {
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps these ends out of probes started later; an inherited write end would
    // hold a pipe open after its owner died. dup2 clears the flag on the copies at 0 and 1, so
    // those survive the exec.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    // The child only redirects, execs and, if the exec fails, leaves through _exit, which skips
    // the exit handlers and stream buffers it shares with the test process.
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      const char* argv[] = {BW_NONCE_PROBE_PATH, store.c_str(), locks.c_str(), clock.c_str(), key.c_str(), nullptr};
      ::execv(BW_NONCE_PROBE_PATH, const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    // Waits until the program is running. If the exec failed, the pipe closes, read_line returns
    // "eof" and this check fails.
    EXPECT_EQ(read_line(), "ready");
  }
  // A copy would close the same descriptors and kill the same process twice.
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    if (in_ >= 0) ::close(in_);
    // The pid is -1 after kill() or a failed fork. The test matters, since passing -1 to ::kill
    // would signal every process the test is allowed to signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  void send(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Returns one line without its newline, or "timeout" or "eof", which no test expects and so
  // fails the caller's comparison. The deadline is set once, so an answer arriving in pieces does
  // not extend it.
  std::string read_line() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerDeadlineMs);
    for (;;) {
      // Looked at before polling, because one read can bring more than one line; what follows the
      // newline stays in buffer_ for the next call.
      const auto pos = buffer_.find('\n');
      if (pos != std::string::npos) {
        line = buffer_.substr(0, pos);
        buffer_.erase(0, pos + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "no answer in time";
        return "timeout";
      }
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "eof";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string ask(const std::string& command) {
    send(command);
    return read_line();
  }
  // Returns only after waitpid, so the process is gone and its descriptors are closed when the
  // test goes on. The pipe ends on this side stay open until the destructor.
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

struct Answer {
  std::string status;  // "ok" or the error kind
  std::uint64_t seconds = 0;
  std::vector<std::int64_t> nonces;
};

// "ok ID 5 6" gives status "ok" and nonces {5, 6}, with the id dropped; a bare "ok" gives no
// nonces. Otherwise the first word is skipped and the next two are the kind and the seconds, so
// "eof" leaves an empty status that matches nothing expected.
Answer parse(const std::string& line) {
  std::istringstream words(line);
  Answer answer;
  std::string first;
  words >> first;
  if (first == "ok") {
    answer.status = "ok";
    std::string id;
    if (words >> id) {
      std::int64_t nonce = 0;
      while (words >> nonce) answer.nonces.push_back(nonce);
    }
  } else {
    words >> answer.status >> answer.seconds;
  }
  return answer;
}

class MultiProcessTest : public NonceStoreTest {
 protected:
  // The clock file and the store must exist before a probe is started on them. The connection made
  // here ends with the constructor, so it is not open beside the probes.
  MultiProcessTest() {
    wall_ = 1'800'000'000LL * testing::kNanosPerSecond;
    mono_ = 1000LL * testing::kNanosPerSecond;
    write_clock();
    NonceStore created = open_key();  // the store file and its first table
  }
  void write_clock() { ASSERT_TRUE(testing::write_clock_file(clock_file(), wall_, mono_)); }
  // Moves wall and monotonic time together, as real time passing would; the set-back test changes
  // the two separately to make them disagree.
  void advance(std::int64_t seconds) {
    wall_ += seconds * testing::kNanosPerSecond;
    mono_ += seconds * testing::kNanosPerSecond;
    write_clock();
  }
  std::string clock_file() const { return dir_.sub("clock"); }
  std::unique_ptr<Probe> probe(const std::string& key) {
    return std::make_unique<Probe>(store_path(), dir_.sub("locks"), clock_file(), key);
  }

  std::int64_t wall_ = 0;
  std::int64_t mono_ = 0;
};

TEST_F(MultiProcessTest, HeldReservationExcludesEveryOtherProcessAtOnce) {
  auto a = probe(kKeyA);
  auto b = probe(kKeyA);
  auto c = probe(kKeyB);
  auto anonymous = probe("-");
  ASSERT_EQ(parse(a->ask("reserve 6")).status, "ok");
  // Taken while A holds its reservation; the equal dump after the four refusals shows that an
  // InUse answer writes nothing to the store.
  const std::string before = RawDb(store_path()).dump();
  EXPECT_EQ(parse(b->ask("reserve 6")).status, "InUse");
  EXPECT_EQ(parse(c->ask("reserve 6")).status, "InUse");  // the store-path mutex
  EXPECT_EQ(parse(anonymous->ask("anon")).status, "InUse");
  EXPECT_EQ(parse(b->ask("backoff 60")).status, "InUse");
  EXPECT_EQ(RawDb(store_path()).dump(), before);
  ASSERT_EQ(a->ask("release"), "ok");
  // Pacing is shared through the store: B rebuilds its deadline from the stored attempt.
  const Answer waited = parse(b->ask("reserve 6"));
  EXPECT_EQ(waited.status, "ProviderWait");
  // The clock has not moved since A reserved, so the whole wait is still ahead.
  EXPECT_EQ(waited.seconds, 36u);
}

TEST_F(MultiProcessTest, NoNonceIsIssuedTwiceAcrossRacingProcesses) {
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < 4; ++i) probes.push_back(probe(kKeyA));
  std::set<std::int64_t> seen;
  std::int64_t last = 0;
  for (int round = 0; round < 8; ++round) {
    // Takes the previous winner's attempt past its deadline; otherwise every probe would get
    // ProviderWait.
    advance(100);
    // All commands go out before any answer is read, so the probes really compete. The winner
    // holds its reservation until told to release, which happens after all four answers are in, so
    // the others must see InUse.
    for (auto& p : probes) p->send("reserve 6");
    std::vector<Answer> answers;
    for (auto& p : probes) answers.push_back(parse(p->read_line()));
    int winners = 0;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      if (answers[i].status != "ok") continue;
      ++winners;
      ASSERT_EQ(answers[i].nonces.size(), 6u);
      // Checked against the last nonce of the round before, so the order holds across processes as
      // well as within one answer.
      EXPECT_GT(answers[i].nonces.front(), last) << "round " << round;
      for (const auto n : answers[i].nonces) EXPECT_TRUE(seen.insert(n).second) << n;
      last = answers[i].nonces.back();
      EXPECT_EQ(probes[i]->ask("claim"), "ok");
      EXPECT_EQ(probes[i]->ask("release"), "ok");
    }
    EXPECT_EQ(winners, 1) << "round " << round;
    // Those that met the held mutex now meet the winner's active attempt.
    for (std::size_t i = 0; i < probes.size(); ++i) {
      if (answers[i].status == "ok") continue;
      EXPECT_EQ(answers[i].status, "InUse");
      EXPECT_EQ(parse(probes[i]->ask("reserve 6")).status, "ProviderWait");
    }
  }
  EXPECT_EQ(RawDb(store_path()).integer("SELECT nonce FROM nonces"), last);
}

TEST_F(MultiProcessTest, KilledHolderFreesTheMutexesAndItsNoncesStayBurnt) {
  for (const bool claim_first : {false, true}) {
    // A key of its own per case: a restarted process re-arms a stored active attempt in full.
    const std::string key = claim_first ? kKeyB : kKeyA;
    advance(100);
    auto doomed = probe(key);
    const Answer reserved = parse(doomed->ask("reserve 6"));
    ASSERT_EQ(reserved.status, "ok");
    if (claim_first) {
      ASSERT_EQ(doomed->ask("claim"), "ok");
    }
    // Killed while still holding the reservation, claimed or not, with no release sent.
    doomed->kill();
    auto next = probe(key);
    const Answer waited = parse(next->ask("reserve 6"));
    EXPECT_EQ(waited.status, "ProviderWait") << claim_first;  // not InUse: the mutexes are free
    EXPECT_EQ(waited.seconds, 36u);
    advance(100);
    const Answer later = parse(next->ask("reserve 6"));
    ASSERT_EQ(later.status, "ok");
    // The dead process's nonces were stored when they were issued, so the next reservation starts
    // above them though none may have been used.
    EXPECT_GT(later.nonces.front(), reserved.nonces.back());
    EXPECT_EQ(next->ask("release"), "ok");
    // The dead attempt's row went with its window.
    EXPECT_EQ(RawDb(store_path()).integer("SELECT count(*) FROM bw_provider_attempts WHERE k=" +
                                          sql_text(credential_key_hash(key))),
              1);
  }
}

// A read closed without a receipt finishes its collection's attempt and
// keeps every other process from sending with the key until it has
// committed.
TEST_F(MultiProcessTest, FinishedAttemptHoldsTheKeyUntilReleased) {
  auto closing = probe(kKeyA);
  auto other = probe(kKeyA);
  const Answer collection = parse(closing->ask("reserve 12"));
  ASSERT_EQ(collection.status, "ok");
  ASSERT_EQ(closing->ask("claim"), "ok");
  ASSERT_EQ(closing->ask("release"), "ok");
  // Weight 12 picks out the collection, the one reservation made so far, whose id parse() drops.
  const std::string id = RawDb(store_path()).text("SELECT id FROM bw_provider_attempts WHERE weight=12");
  // Reaches the end of the attempt's 36 second active time; finishing any earlier is answered with
  // ProviderWait.
  advance(36);
  ASSERT_EQ(closing->ask("finish " + id), "ok");
  EXPECT_EQ(parse(other->ask("reserve 6")).status, "InUse");
  ASSERT_EQ(closing->ask("release"), "ok");
  // Granted with no further clock move: the finish ended the active attempt, so only the held
  // locks stood in the way.
  const Answer after = parse(other->ask("reserve 6"));
  ASSERT_EQ(after.status, "ok");
  EXPECT_GT(after.nonces.front(), collection.nonces.back());
}

TEST_F(MultiProcessTest, ClockSetBackQuarantinesTheKeyForEveryProcess) {
  auto a = probe(kKeyA);
  const Answer first = parse(a->ask("reserve 6"));
  ASSERT_EQ(first.status, "ok");
  ASSERT_EQ(a->ask("release"), "ok");
  // Monotonic time runs 100 s on, past the 36 s wait, while wall time falls back an hour. The new
  // process must still wait in full, because the stored wall times can no longer be relied on.
  mono_ += 100 * testing::kNanosPerSecond;
  wall_ -= 3600 * testing::kNanosPerSecond;
  write_clock();
  auto b = probe(kKeyA);
  const Answer waited = parse(b->ask("reserve 6"));
  EXPECT_EQ(waited.status, "ProviderWait");
  EXPECT_GE(waited.seconds, 36u);
  EXPECT_EQ(RawDb(store_path()).integer("SELECT clock_rebases FROM bw_provider_dispatch"), 1);
  advance(40);
  const Answer later = parse(b->ask("reserve 6"));
  ASSERT_EQ(later.status, "ok");
  // Wall time is still 3560 s behind the first reservation (3600 back, 40 forward), yet the nonce
  // must rise.
  EXPECT_GT(later.nonces.front(), first.nonces.back());
}

// Two probes ask 50 times each with the clock standing still, and InUse is asked again until it
// becomes a grant or a wait. All 100 requests are therefore counted: 80 granted and 20 told to
// wait.
TEST_F(MultiProcessTest, EgressBudgetIsSharedByAllProcesses) {
  auto a = probe("-");
  auto b = probe("-");
  int granted = 0;
  int waits = 0;
  for (int i = 0; i < 50; ++i) {
    a->send("anon");
    b->send("anon");
    for (Probe* p : {a.get(), b.get()}) {
      Answer answer = parse(p->read_line());
      while (answer.status == "InUse") answer = parse(p->ask("anon"));  // the other held the mutex
      if (answer.status == "ok") ++granted;
      if (answer.status == "ProviderWait") ++waits;
    }
  }
  EXPECT_EQ(granted, 80);
  EXPECT_EQ(waits, 20);
  advance(96);
  EXPECT_EQ(parse(a->ask("anon")).status, "ok");
}

TEST_F(MultiProcessTest, BackoffRecordedByOneProcessHoldsTheOthers) {
  auto a = probe(kKeyA);
  ASSERT_EQ(parse(a->ask("reserve 6")).status, "ok");
  ASSERT_EQ(a->ask("release"), "ok");
  ASSERT_EQ(a->ask("backoff 120"), "ok");
  // Outlasts the attempt's own 36 s, so the wait that follows comes from the backoff. A deadline
  // shared between processes would have 80 s left.
  advance(40);
  auto b = probe(kKeyA);
  const Answer waited = parse(b->ask("reserve 6"));
  EXPECT_EQ(waited.status, "ProviderWait");
  // Deadlines are process-local: B starts the stored 120 s afresh from its own now.
  EXPECT_EQ(waited.seconds, 120u);
}

TEST_F(MultiProcessTest, ProcessesKilledAtAnyMomentNeverLeadToANonceIssuedTwice) {
  auto survivor = probe(kKeyA);
  std::set<std::int64_t> printed;
  std::int64_t last = 0;
  for (int round = 0; round < 6; ++round) {
    advance(100);
    {
      // Killed without waiting for its answer: anywhere in its pass, its transaction included.
      auto doomed = probe(kKeyA);
      doomed->send("reserve 6");
      doomed->kill();
    }
    Answer answer = parse(survivor->ask("reserve 6"));
    // The killed probe may or may not have stored an attempt. If it did, the survivor waits out
    // the reported seconds plus one, and the loop is bounded so a wait that never ends fails the
    // test.
    for (int attempt = 0; attempt < 3 && answer.status == "ProviderWait"; ++attempt) {
      advance(static_cast<std::int64_t>(answer.seconds) + 1);
      answer = parse(survivor->ask("reserve 6"));
    }
    ASSERT_EQ(answer.status, "ok") << "round " << round;
    // The killed probe's answer was never read, so the comparison is among the survivor's own
    // nonces.
    EXPECT_GT(answer.nonces.front(), last);
    for (const auto n : answer.nonces) EXPECT_TRUE(printed.insert(n).second) << n;
    last = answer.nonces.back();
    EXPECT_EQ(survivor->ask("claim"), "ok");
    EXPECT_EQ(survivor->ask("release"), "ok");
  }
  RawDb db(store_path());
  // Kills in the middle of a transaction must leave a database that passes SQLite's own check, a
  // stored nonce not behind the last one issued, and a schema that still verifies.
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  EXPECT_GE(db.integer("SELECT nonce FROM nonces"), last);
  NonceStore store = open_key();
  auto full = verify_nonce_schema(store.connection);
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE(*full);
}

}  // namespace
}  // namespace bw::nonce_test
