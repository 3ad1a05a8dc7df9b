#pragma once
// An earlier profile to import: a sound customer.sqlite3 in its own folder
// (the verified-profile fixture), a destination parent, and clocks that
// move on every reading so a deadline or a cancel falls inside a copy
// without waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/util/sha.h"
#include "profile/copy_import/copy_import_snapshot.h"
#include "profile/tests/verified_load/verified_profile_fixture.h"
#include "testing/temp_dir.h"

namespace bw::copy_import_test {

// Every monotonic reading is one millisecond after the previous one; after
// `cancel_after` readings the cancel flag is set.
class SteppingClock final : public PacingClock {
 public:
  std::int64_t wall_nanoseconds() const override { return 1'800'000'000'000'000'000; }
  MonoInstant monotonic() const override {
    ++readings_;
    if (cancel_ && readings_ >= cancel_after_) cancel_->store(true);
    return std::chrono::milliseconds(readings_);
  }
  void cancel_after(std::shared_ptr<std::atomic<bool>> flag, int readings) {
    cancel_ = std::move(flag);
    cancel_after_ = readings;
  }

 private:
  mutable int readings_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_;
  int cancel_after_ = 0;
};

inline std::string file_digest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return sha256_hex(bytes.str());
}

inline bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

inline std::uint64_t file_size(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

class CopyImportTest : public store_test::VerifiedProfile {
 protected:
  std::string source() const { return dir_.path(); }
  std::string destination() const { return out_ / "import"; }
  CopyImportRequest request(std::uint64_t budget = kMaxCopyBudgetBytes) const {
    return CopyImportRequest{"import-1", budget, 60'000, source(), destination()};
  }
  // Grows the source past several copy steps with a table of its own (which
  // the copy's schema check would refuse; the tests using it stop earlier).
  void grow_source() {
    auto db = raw();
    store_test::exec_sql(db, "CREATE TABLE filler(b BLOB)");
    store_test::exec_sql(db, "INSERT INTO filler VALUES(zeroblob(600000))");
  }

  bw::testing::TempDir out_{"bw-import"};
};

inline StorageErrorKind kind_of(const StorageStatus& status) {
  return status.ok() ? StorageErrorKind::Profile : status.error().kind;
}
template <class T>
StorageErrorKind kind_of(const StorageResult<T>& result) {
  return result.ok() ? StorageErrorKind::Profile : result.error().kind;
}

}  // namespace bw::copy_import_test
