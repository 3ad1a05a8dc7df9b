// Another process on customer.sqlite3, for the tests of the exclusive lock:
//   write PATH  tries one write transaction without waiting and prints
//               "written", "busy" or "failed";
//   hold PATH   takes an exclusive lock, prints "held" and keeps it until
//               its standard input ends.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int try_write(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::puts("failed");
    sqlite3_close_v2(db);
    return 2;
  }
  const int rc = sqlite3_exec(db,
                              "BEGIN IMMEDIATE;"
                              "UPDATE bw_native_profile SET generation=generation+1000 WHERE id=1;"
                              "COMMIT;",
                              nullptr, nullptr, nullptr);
  const int primary = rc & 0xFF;
  std::puts(rc == SQLITE_OK ? "written" : (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) ? "busy" : "failed");
  sqlite3_close_v2(db);
  return rc == SQLITE_OK ? 0 : 1;
}

int hold(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::puts("failed");
    sqlite3_close_v2(db);
    return 2;
  }
  std::puts("held");
  std::fflush(stdout);
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  sqlite3_close_v2(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::string command = argv[1];
  if (command == "write") return try_write(argv[2]);
  if (command == "hold") return hold(argv[2]);
  return 64;
}
