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
#include "profile/migration/import/copy_import_snapshot.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bw::copy_import_test {

// Makes every monotonic reading of `clock` one millisecond after the
// previous one, the first at 1 ms; from reading `cancel_after` on, `flag`
// (when given) is set.
inline void step_each_reading(testing::FakeClock& clock, std::shared_ptr<std::atomic<bool>> flag = nullptr,
                              int cancel_after = 0) {
  clock.set_monotonic(MonoInstant(0));
  clock.on_monotonic_read = [&clock, flag = std::move(flag), cancel_after, readings = std::make_shared<int>(0)] {
    ++*readings;
    if (flag && *readings >= cancel_after) flag->store(true);
    clock.advance_monotonic(std::chrono::milliseconds(1));
  };
}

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
