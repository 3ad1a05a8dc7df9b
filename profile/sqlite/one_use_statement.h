#pragma once
// A statement prepared from a fixed text for one use and finalized when it
// goes, on a bare connection handle: for code that runs inside a statement
// of that connection (an SQL function), where the connection object is not
// at hand and a kept statement would keep the database from closing.

#include <memory>
#include <string_view>
#include <utility>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_statement.h"
#include "profile/sqlite/statement_prepare.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bw {

class OneUseStatement {
 public:
  // One statement per text: text after the first statement is refused.
  static ProfileResult<OneUseStatement> prepare(sqlite3* connection, std::string_view sql);

  OneUseStatement(OneUseStatement&&) noexcept = default;
  OneUseStatement& operator=(OneUseStatement&&) = delete;
  OneUseStatement(const OneUseStatement&) = delete;
  OneUseStatement& operator=(const OneUseStatement&) = delete;

  StatementUse& use() { return use_; }

 private:
  explicit OneUseStatement(PreparedStatement statement)
      : statement_(std::move(statement)), use_(statement_.get()) {}

  PreparedStatement statement_;
  StatementUse use_;  // reset before the statement is finalized
};

}  // namespace bw
