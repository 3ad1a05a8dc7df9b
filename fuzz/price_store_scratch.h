#pragma once
// The scratch store of the price replay differentials: a file made from a
// mkstemp pattern and removed with its journal when it goes, and the
// tables created with a few terminal executions appended in one commit.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "testing/sealed_history/terminal_journal_fixture.h"
#include "fuzz/fuzz_check.h"
#include "profile/price_journal/tables/price_tables.h"

namespace bw::fuzz {

class ScratchStoreFile {
 public:
  explicit ScratchStoreFile(std::string pattern) : path_(std::move(pattern)) {
    const int fd = ::mkstemp(path_.data());
    ok_ = fd >= 0;
    if (ok_) ::close(fd);
  }
  ~ScratchStoreFile() {
    if (!ok_) return;
    ::unlink(path_.c_str());
    ::unlink((path_ + "-journal").c_str());
  }
  ScratchStoreFile(const ScratchStoreFile&) = delete;
  ScratchStoreFile& operator=(const ScratchStoreFile&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

inline void start_price_store(SqliteConnection& db, const IdentityBinding& identity, JournalHead& head,
                              std::uint64_t& generation, std::uint64_t executions) {
  FUZZ_CHECK(db.execute("BEGIN IMMEDIATE").ok());
  FUZZ_CHECK(create_price_execution_tables(db, {generation, &head, &identity}, head).ok());
  FUZZ_CHECK(
      bench_fixture::append_terminal_executions(db, executions, "fuzz-execution-start", head, generation).empty());
  FUZZ_CHECK(db.execute("COMMIT").ok());
}

// One tampering statement of fixed text with up to two integer parameters;
// whether it ran (a tampering that finds no row is not a fault).
inline bool run_tampering(SqliteConnection& db, const char* sql, std::int64_t a, std::int64_t b) {
  auto s = db.statement(sql);
  if (!s) return false;
  if (s->parameter_count() >= 1 && !s->bind(1, a)) return false;
  if (s->parameter_count() >= 2 && !s->bind(2, b)) return false;
  return s->run().ok();
}

}  // namespace bw::fuzz
