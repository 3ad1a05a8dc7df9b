#pragma once
// A profile folder holding a small customer.sqlite3 (the earlier schema and a
// schema-version-2 profile row at generation 0), and another process on it:
// the customer probe, started with fork and exec so that it shares none of
// this process's SQLite state.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "profile/store/database/customer_database.h"
#include "profile/tests/store/schema/store_test_db.h"

namespace bw::store_test {

inline void make_customer_database(const std::string& path, const std::string& extra_sql = {}) {
  auto opened = SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened.ok());
  create_earlier_schema(*opened);
  exec_sql(*opened, expected_sql("bw_native_profile"));
  exec_sql(*opened, "INSERT INTO bw_native_profile VALUES(1,2,0,'{}',x'01')");
  if (!extra_sql.empty()) exec_sql(*opened, extra_sql);
}

// Runs the probe with one command and waits for its one-line answer; "hold"
// keeps it running until release().
class CustomerProbe {
 public:
  CustomerProbe(const char* command, const std::string& path) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      const char* argv[] = {BW_CUSTOMER_PROBE_PATH, command, path.c_str(), nullptr};
      ::execv(BW_CUSTOMER_PROBE_PATH, const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    answer_ = read_line();
  }
  CustomerProbe(const CustomerProbe&) = delete;
  CustomerProbe& operator=(const CustomerProbe&) = delete;
  ~CustomerProbe() { release(); }

  const std::string& answer() const { return answer_; }
  void release() {
    if (in_ >= 0) ::close(std::exchange(in_, -1));
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    if (out_ >= 0) ::close(std::exchange(out_, -1));
  }

 private:
  std::string read_line() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "timeout";
      char c = 0;
      if (::read(out_, &c, 1) != 1) return line.empty() ? "eof" : line;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string answer_;
};

class CustomerStore : public ::testing::Test {
 protected:
  void SetUp() override { make_customer_database(db_path()); }
  std::string db_path() const { return dir_ / "customer.sqlite3"; }
  StorageResult<CustomerDatabase> open() { return open_customer_database(dir_.path()); }

  bw::testing::TempDir dir_{"bw-customer"};
};

}  // namespace bw::store_test
