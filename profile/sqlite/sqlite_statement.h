#pragma once
// One use of a prepared statement: values bound, rows stepped, columns read
// with their exact storage type. Leaving the scope resets the statement and
// clears its bindings, so a cached statement is always handed out clean.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "profile/profile_error.h"

struct sqlite3_stmt;

namespace bw {

class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) noexcept : statement_(statement) {}
  StatementUse(StatementUse&& other) noexcept : statement_(other.statement_) {
    other.statement_ = nullptr;
  }
  StatementUse& operator=(StatementUse&&) = delete;
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse();

  // Parameters are numbered from 1, as in the statement text (?1, ?2, ...).
  // The value's type names the storage class: text is TEXT, bytes are a
  // BLOB (empty ones included, never NULL or TEXT), and an absent optional
  // is NULL. Each value is copied into the statement (SQLITE_TRANSIENT):
  // bind_all's arguments are often temporaries that end before the step.
  // An unsigned value is stored as the INTEGER it is; one above INT64_MAX
  // has no such INTEGER and is refused (Overflow), never stored negative.
  ProfileStatus bind(int index, std::string_view text);
  ProfileStatus bind(int index, std::int64_t value);
  ProfileStatus bind(int index, std::uint64_t value);
  ProfileStatus bind(int index, double value);
  ProfileStatus bind(int index, std::span<const std::uint8_t> bytes);
  template <class T>
  ProfileStatus bind(int index, const std::optional<T>& value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  }

  // Binds ?1, ?2, ... in order, each as `bind` binds it; the first failure
  // stops the rest and is returned.
  template <class... Values>
  ProfileStatus bind_all(const Values&... values) {
    int index = 0;
    ProfileStatus status = Ok<ProfileError>();
    ((status = status.ok() ? bind(++index, values) : status), ...);
    return status;
  }

  // How many parameters the statement's text names.
  int parameter_count() const;

  // True with a row to read, false when the statement has finished.
  ProfileResult<bool> step();
  // Steps to the end; a statement that yields a row is a Database failure.
  ProfileStatus run();
  // Steps once and requires a row (no row: Database).
  ProfileStatus step_row();

  // Column readers refuse another storage type and values out of range
  // (Database). A REAL column may hold an integer value; both read as double.
  ProfileResult<std::int64_t> int64_column(int index) const;
  ProfileResult<std::uint32_t> u32_column(int index) const;
  ProfileResult<double> double_column(int index) const;
  // TEXT that is valid UTF-8.
  ProfileResult<std::string> text_column(int index) const;
  ProfileResult<std::vector<std::uint8_t>> blob_column(int index) const;
  // An INTEGER of at least 0.
  ProfileResult<std::uint64_t> count_column(int index) const;
  // An INTEGER; true unless 0.
  ProfileResult<bool> flag_column(int index) const;

  // The columns from `first` on as one row, each read as its single-column
  // reader above reads it: std::int64_t, std::uint32_t, double, std::string,
  // std::vector<std::uint8_t>, std::uint64_t (count) or bool (flag); an
  // std::optional of one of these reads NULL as absent. The first column
  // that fails fails the row (Database), as does asking for more columns
  // than the statement yields.
  template <class... T>
  ProfileResult<std::tuple<T...>> columns(int first = 0) const {
    if (first < 0 || column_count() - first < static_cast<int>(sizeof...(T))) {
      return profile_error(ProfileErrorKind::Database);
    }
    std::tuple<T...> row;
    ProfileStatus status = Ok<ProfileError>();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((status = read_column(first + static_cast<int>(I), std::get<I>(row))).ok() && ...);
    }(std::index_sequence_for<T...>{});
    if (!status.ok()) return Err{status.error()};
    return row;
  }

  // The storage class of a column of the current row, and the raw bytes of
  // a TEXT or BLOB column unchecked, for digests over whole rows.
  enum class ColumnKind : std::uint8_t { Null, Integer, Real, Text, Blob };
  int column_count() const;
  ColumnKind column_kind(int index) const;
  ProfileResult<std::span<const std::uint8_t>> raw_bytes_column(int index) const;

 private:
  ProfileStatus bind_string(int index, std::string_view text);
  ProfileStatus bind_null(int index);
  ProfileStatus read_column(int index, std::int64_t& out) const;
  ProfileStatus read_column(int index, std::uint32_t& out) const;
  ProfileStatus read_column(int index, double& out) const;
  ProfileStatus read_column(int index, std::string& out) const;
  ProfileStatus read_column(int index, std::vector<std::uint8_t>& out) const;
  ProfileStatus read_column(int index, std::uint64_t& out) const;
  ProfileStatus read_column(int index, bool& out) const;
  template <class T>
  ProfileStatus read_column(int index, std::optional<T>& out) const {
    if (column_kind(index) == ColumnKind::Null) {
      out.reset();
      return Ok<ProfileError>();
    }
    T value{};
    BW_TRY_STATUS(read_column(index, value));
    out = std::move(value);
    return Ok<ProfileError>();
  }

  sqlite3_stmt* statement_;
};

}  // namespace bw
