#pragma once
// A nonce store in a fresh folder with its own lock folder and a clock the
// test moves, and a second raw SQLite connection to look at and tamper with
// the rows between operations (SQLite keeps the descriptors of both
// connections of one process, so the store's locks survive it).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_store.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bw::nonce_test {

using namespace std::chrono_literals;

inline const std::string kKeyA = "api-key-a";
inline const std::string kKeyB = "api-key-b";
// The journal the tests' listing writes name as their sender.
inline const std::string kJournal(64, 'e');

class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "raw open failed";
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  ~RawDb() { sqlite3_close_v2(db_); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "");
    }
    sqlite3_free(message);
  }
  // The first column of the first row as text ("" when none, "NULL" for NULL).
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql;
      return out;
    }
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out = t != nullptr ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(st);
    return out;
  }
  std::int64_t integer(const std::string& sql) { return std::stoll(text(sql)); }
  // Every row of every table as one text, to prove that nothing changed.
  std::string dump() {
    std::string out;
    for (const char* table : {"nonces", "bw_provider_dispatch", "bw_provider_attempts", "bw_provider_egress",
                              "bw_provider_egress_attempts", "bw_provider_listing_dispatches",
                              "bw_provider_listing_journals"}) {
      sqlite3_stmt* st = nullptr;
      const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY 1,2";
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
      out += table;
      out += ':';
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const unsigned char* t = sqlite3_column_text(st, i);
          out += t != nullptr ? reinterpret_cast<const char*>(t) : "NULL";
          out += ',';
        }
        out += ';';
      }
      sqlite3_finalize(st);
    }
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

inline std::string sql_text(const std::string& text) { return "'" + text + "'"; }

// n as 64 hex digits, for ids the test writes itself.
inline std::string hex_id(unsigned n) {
  std::string id = std::to_string(n);
  return std::string(64 - id.size(), '0') + id;
}

class NonceStoreTest : public ::testing::Test {
 protected:
  NonceStoreTest() {
    ::mkdir(authority().c_str(), 0700);
  }

  std::string authority() const { return dir_.sub("authority"); }
  std::string store_path() const { return authority() + "/provider-nonce.sqlite3"; }
  NonceStoreServices services() { return {&clock, nullptr, dir_.sub("locks")}; }

  NonceStore open_key(const std::string& api_key = kKeyA) {
    auto store = open_nonce_store_for_key(store_path(), api_key, services());
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : profile_error_name(store.error().kind));
    return std::move(store).value();
  }
  NonceStore open_anonymous() {
    auto store = open_nonce_store(store_path(), "", false, services());
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : profile_error_name(store.error().kind));
    return std::move(store).value();
  }

  // A store with the full schema, made by hand, the egress clock at the clock's time.
  void make_full_schema() {
    RawDb db(store_path());
    db.exec(std::string(kCreateNoncesTableSql));
    for (const auto& object : kNonceSchemaObjects) db.exec(std::string(object.sql));
    db.exec("INSERT INTO bw_provider_egress VALUES(1," + wall_text() + ",0)");
  }
  // A key with a pacing row and `key_weight` units in attempts of its own,
  // `egress_weight` units of other sends, read through a fresh handle.
  NonceStore key_with(int key_weight, int egress_weight, std::int64_t backoff = 0) {
    { NonceStore setup = open_key(); }
    make_full_schema();
    RawDb db(store_path());
    const std::string k = sql_text(credential_key_hash(kKeyA));
    db.exec("INSERT INTO bw_provider_dispatch VALUES(" + k + ",1,''," + std::to_string(backoff) + ",0,0)");
    if (key_weight > 0) {
      db.exec("INSERT INTO bw_provider_attempts VALUES(" + k + "," + sql_text(hex_id(1)) + "," +
              std::to_string(key_weight) + ",0,'','')");
    }
    if (egress_weight > 0) {
      db.exec("INSERT INTO bw_provider_egress_attempts VALUES(" + sql_text(hex_id(2)) + ",''," +
              std::to_string(egress_weight) + "," + wall_text() + ")");
    }
    return open_key();
  }
  std::string wall_text() const {
    return std::to_string(static_cast<double>(clock.wall_nanoseconds()) / 1e9);
  }
  std::int64_t candidate() const { return clock.wall_nanoseconds() / 100000; }

  testing::TempDir dir_{"bw-nonce"};
  testing::FakeClock clock;
};

inline ProfileErrorKind kind_of(const ProfileStatus& status) {
  return status.ok() ? ProfileErrorKind::Missing : status.error().kind;
}

}  // namespace bw::nonce_test
