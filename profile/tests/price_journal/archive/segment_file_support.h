#pragma once
// Sealed segment files for the open's refusals: a real segment of no rows,
// sealed and signed by the test installation, and that segment's image
// changed as a foreign writer who knows the form would change it
// (decompressed, altered by SQL, compressed again with or without the
// frame's checksum), or saved in the earlier plain SQLite form.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "core/util/sha.h"
#include "platform/files/bound_directory.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/price_journal/archive/segment_image.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace bw::segment_test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline const IdentityBinding& identity() {
  static const IdentityBinding binding = derive_identity_binding(testing::installation_key().public_key());
  return binding;
}

// A folder with segment 1 sealed from empty live tables.
class SegmentFolder {
 public:
  SegmentFolder() : dir_("bw-segment-open") {
    auto bound = bind_directory_path(dir_.path());
    EXPECT_TRUE(bound.ok());
    folder_.emplace(std::move(*bound));
    auto live = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
    EXPECT_TRUE(live.ok());
    const auto tables = sealed_segment_tables();
    EXPECT_TRUE(live->execute(tables[2].second).ok());
    EXPECT_TRUE(live->execute(tables[3].second).ok());
    // The genesis head of a store at generation 4 is of generation 5, the seal's.
    SegmentSeal seal{1, journal_test::genesis(4), std::string(kEmptyJournalTail), 5};
    auto sealed = write_archive_segment(*folder_, *live, seal, testing::installation_key(),
                                        testing::installation_verifier());
    EXPECT_TRUE(sealed.ok());
    sealed_head_ = seal.sealed_head;
    sealed_ = read_file(path());
  }

  const BoundDirectory& folder() const { return *folder_; }
  std::string path() const { return dir_.path() + "/" + archive_segment_name(1); }
  const std::string& sealed() const { return sealed_; }
  void put(const std::string& bytes) const { write_file(path(), bytes); }

  // A record signed for the file as it is now.
  ArchiveSegmentRecord record_of_file() const {
    const std::string bytes = read_file(path());
    ArchiveSegmentRecord record;
    record.number = 1;
    record.segment_digest = sha256_hex(bytes);
    record.sealed_head_digest = price_journal_head_digest(sealed_head_).value();
    record.live_head_digest = std::string(64, '0');
    record.previous_segment_digest = std::string(kEmptyJournalTail);
    record.file_bytes = bytes.size();
    record.generation = 6;
    EXPECT_TRUE(sign_archive_record(record, testing::installation_key(), testing::installation_verifier()).ok());
    return record;
  }

 private:
  testing::TempDir dir_;
  std::optional<BoundDirectory> folder_;
  JournalHead sealed_head_;
  std::string sealed_;
};

inline constexpr std::size_t kMagicBytes = 8;

// The compact file's image, changed by `change` on a plain connection
// (writable_schema allowed, as a foreign writer has it), compressed again.
inline std::string changed_image(const std::string& file, const std::function<void(sqlite3*)>& change,
                                 bool checksum = true) {
  const std::string frame = file.substr(kMagicBytes);
  const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  auto* image = static_cast<unsigned char*>(sqlite3_malloc64(size));
  EXPECT_EQ(ZSTD_decompress(image, size, frame.data(), frame.size()), size);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_deserialize(db, "main", image, static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(size),
                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE),
            SQLITE_OK);
  change(db);
  sqlite3_int64 length = 0;
  unsigned char* serialized = sqlite3_serialize(db, "main", &length, 0);
  std::string out = file.substr(0, kMagicBytes);
  out.resize(kMagicBytes + ZSTD_compressBound(static_cast<std::size_t>(length)));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0)));
  const std::size_t written = ZSTD_compress2(context, out.data() + kMagicBytes, out.size() - kMagicBytes, serialized,
                                             static_cast<std::size_t>(length));
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(written));
  out.resize(kMagicBytes + written);
  sqlite3_free(serialized);
  sqlite3_close(db);
  return out;
}

inline void run_sql(sqlite3* db, const char* sql) {
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
}

// One row of bytes into `sql` (one BLOB parameter, or two).
inline void insert_blobs(sqlite3* db, const char* sql, const std::string& first,
                         const std::optional<std::string>& second = std::nullopt) {
  sqlite3_stmt* use = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &use, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_bind_blob(use, 1, first.data(), static_cast<int>(first.size()), SQLITE_TRANSIENT), SQLITE_OK);
  if (second) {
    EXPECT_EQ(sqlite3_bind_blob(use, 2, second->data(), static_cast<int>(second->size()), SQLITE_TRANSIENT),
              SQLITE_OK);
  }
  EXPECT_EQ(sqlite3_step(use), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(use);
}

// The bytes an array renders as, in the one spelling the packing matches.
inline std::string rendered(const std::string& bytes) {
  std::string out = "[";
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    if (n != 0) out += ',';
    out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(bytes[n])));
  }
  return out + "]";
}

inline std::string raw_digest(const std::string& bytes) {
  const Sha256 digest = sha256(bytes);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Shared byte strings nested `levels` deep, each `fan` references to the
// one below, and one journal cell naming the top: a few kilobytes that
// would unpack to gigabytes. Every string but the top hashes to its digest
// (the top one is never unpacked whole, so its digest is any).
inline void plant_nested_strings(sqlite3* db, int levels = 4, int fan = 100) {
  const char kShared = '\x03';
  std::string bytes(64, 'a');  // the innermost string, unpacked
  std::string packed = bytes;  // as stored (no marker byte in it)
  std::string digest = raw_digest(bytes);
  insert_blobs(db, "INSERT INTO bw_sealed_bytes VALUES(?1,?2)", digest, packed);
  for (int level = 1; level < levels; ++level) {
    std::string next_packed;
    std::string next_bytes;
    for (int n = 0; n < fan; ++n) {
      next_packed += kShared + digest;
      if (level + 1 < levels) next_bytes += rendered(bytes);
    }
    digest = level + 1 < levels ? raw_digest(next_bytes) : std::string(32, '\x7f');
    insert_blobs(db, "INSERT INTO bw_sealed_bytes VALUES(?1,?2)", digest, next_packed);
    bytes = std::move(next_bytes);
  }
  insert_blobs(db, "INSERT INTO bw_sealed_journal VALUES(1,?1)", std::string("B") + kShared + digest);
}

// The segment in the earlier form: the compact file expanded and saved as
// a plain SQLite file of the live tables with the seal.
inline std::string earlier_form(const std::string& compact, const std::function<void(sqlite3*)>& change = {}) {
  auto expanded = expand_archive_segment(compact);
  EXPECT_TRUE(expanded.ok());
  if (!expanded.ok()) return {};
  sqlite3_int64 length = 0;
  unsigned char* serialized = sqlite3_serialize(expanded->handle(), "main", &length, 0);
  std::string out(reinterpret_cast<const char*>(serialized), static_cast<std::size_t>(length));
  sqlite3_free(serialized);
  if (!change) return out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  auto* image = static_cast<unsigned char*>(sqlite3_malloc64(out.size()));
  std::copy(out.begin(), out.end(), image);
  EXPECT_EQ(sqlite3_deserialize(db, "main", image, static_cast<sqlite3_int64>(out.size()),
                                static_cast<sqlite3_int64>(out.size()),
                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE),
            SQLITE_OK);
  change(db);
  serialized = sqlite3_serialize(db, "main", &length, 0);
  out.assign(reinterpret_cast<const char*>(serialized), static_cast<std::size_t>(length));
  sqlite3_free(serialized);
  sqlite3_close(db);
  return out;
}

// How far `body`, run in a child, raised the resident set at its peak, in
// KiB (the child's own answer through its pipe); -1 when `body` answered
// false or the child did not end.
inline long peak_growth_kib(const std::function<bool()>& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const bool held = body();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const long growth = after.ru_maxrss - before.ru_maxrss;
    (void)!::write(pipe_ends[1], &growth, sizeof growth);
    ::_exit(held ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  long growth = -1;
  if (::read(pipe_ends[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = -1;
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

}  // namespace bw::segment_test
