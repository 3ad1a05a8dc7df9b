#pragma once
// How the archive's record tables are stored: a column a signed field, in
// the field list's order, then the signature. Rows are read in number order
// and each is checked against the ones before it; a table is made by the
// first record of its kind.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "profile/profile_error.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/sqlite/sqlite_statement.h"

namespace bw {

// One signed field and its column.
template <class Record>
struct ArchiveField {
  SignedField<Record> signed_field;
  ProfileStatus (*read)(const StatementUse& row, int column, Record& record);
  ProfileStatus (*bind)(StatementUse& use, int index, const Record& record);
};

namespace archive_table_detail {

// The record numbers a row names run from 1 to what the archive can hold.
ProfileStatus check_record_number(std::uint64_t stored);

template <class Value>
ProfileStatus read_value(const StatementUse& row, int column, Value& value) {
  if constexpr (std::is_same_v<Value, std::string>) {
    BW_TRY(auto text, row.text_column(column));
    value = std::move(text);
  } else {
    static_assert(std::is_same_v<Value, std::uint32_t> || std::is_same_v<Value, std::uint64_t>,
                  "a column is a record number, a count or a text");
    BW_TRY(auto count, row.count_column(column));
    if constexpr (std::is_same_v<Value, std::uint32_t>) {
      BW_TRY_STATUS(check_record_number(count));
    }
    value = static_cast<Value>(count);
  }
  return Ok<ProfileError>();
}

template <class Value>
ProfileStatus bind_value(StatementUse& use, int index, const Value& value) {
  if constexpr (std::is_same_v<Value, std::string>) {
    return use.bind(index, std::string_view(value));
  } else {
    return use.bind(index, std::uint64_t{value});
  }
}

// The single number `newest_sql` selects (the highest record number, 0
// without a row), or 0 without the table.
ProfileResult<std::uint32_t> newest_record_number(SqliteConnection& live, std::string_view table,
                                                  std::string_view newest_sql);

// The table's statement for its rows in number order, or nothing when no
// record of its kind was ever written.
ProfileResult<std::optional<StatementUse>> stored_rows(SqliteConnection& live, std::string_view table,
                                                       std::string_view rows_sql);

}  // namespace archive_table_detail

// The field `name` holding `Member`, in the column at its place in the list.
template <auto Member>
constexpr auto archive_field(std::string_view name) {
  using Owner = typename signed_record_detail::MemberOf<decltype(Member)>::owner;
  return ArchiveField<Owner>{
      field<Member>(name),
      [](const StatementUse& row, int column, Owner& record) {
        return archive_table_detail::read_value(row, column, record.*Member);
      },
      [](StatementUse& use, int index, const Owner& record) {
        return archive_table_detail::bind_value(use, index, record.*Member);
      },
  };
}

// The signed halves of a field list, for the record kind.
template <class Record, std::size_t N>
constexpr std::array<SignedField<Record>, N> signed_fields(const ArchiveField<Record> (&fields)[N]) {
  std::array<SignedField<Record>, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = fields[i].signed_field;
  return out;
}

template <class Record>
struct ArchiveTable {
  std::string_view name;
  std::string_view rows_sql;    // every column, ORDER BY number
  std::string_view insert_sql;  // INSERT ... VALUES(?1, ...) of every column
  std::span<const ArchiveField<Record>> fields;
  std::string Record::*signature;
  // The tables of removals and set-asides report a row they cannot read as
  // a damaged record; the others pass on the column's own fault.
  bool unreadable_row_is_corrupt = false;

  ProfileResult<Record> read_row(const StatementUse& row) const {
    Record record;
    int column = 0;
    ProfileStatus read = Ok<ProfileError>();
    for (const ArchiveField<Record>& each : fields) {
      if (read) read = each.read(row, column++, record);
    }
    if (read) read = archive_table_detail::read_value(row, column, record.*signature);
    if (!read) return unreadable_row_is_corrupt ? profile_error(ProfileErrorKind::Corrupt) : Err{read.error()};
    return record;
  }

  // Every row oldest first, each passed by `accept(record, rows_before)`
  // (a ProfileStatus) before the next is read.
  template <class Accept>
  ProfileResult<std::vector<Record>> read_rows(SqliteConnection& live, const Accept& accept) const {
    std::vector<Record> records;
    BW_TRY(auto rows, archive_table_detail::stored_rows(live, name, rows_sql));
    if (!rows) return records;
    StatementUse& use = *rows;
    for (;;) {
      BW_TRY(auto more, use.step());
      if (!more) return records;
      BW_TRY(auto record, read_row(use));
      BW_TRY_STATUS(accept(record, std::span<const Record>(records)));
      records.push_back(std::move(record));
    }
  }

  // The rows `sql` selects (every column, as rows_sql does, the number
  // first) with `bounds` bound to ?1, ?2, ..., in its order and as stored:
  // nothing is checked, and a row whose columns cannot be read is kept as
  // none under its number. None without the table.
  ProfileResult<std::vector<std::pair<std::uint32_t, std::optional<Record>>>> select_rows(
      SqliteConnection& live, std::string_view sql, std::span<const std::int64_t> bounds) const {
    std::vector<std::pair<std::uint32_t, std::optional<Record>>> out;
    BW_TRY(auto rows, archive_table_detail::stored_rows(live, name, sql));
    if (!rows) return out;
    StatementUse& use = *rows;
    int index = 0;
    for (const std::int64_t bound : bounds) BW_TRY_STATUS(use.bind(++index, bound));
    for (;;) {
      BW_TRY(auto more, use.step());
      if (!more) return out;
      BW_TRY(auto number, use.count_column(0));
      BW_TRY_STATUS(archive_table_detail::check_record_number(number));
      auto record = read_row(use);
      out.emplace_back(static_cast<std::uint32_t>(number),
                       record ? std::optional<Record>(std::move(*record)) : std::optional<Record>());
    }
  }

  // Inside the caller's transaction: makes the table when absent and
  // inserts the record, already checked against the rows before it.
  ProfileStatus insert(SqliteConnection& live, const Record& record) const;
};

// Out of line so the four tables share one text of it.
ProfileStatus insert_archive_row(SqliteConnection& live, std::string_view table, std::string_view insert_sql,
                                 int columns, const std::function<ProfileStatus(StatementUse&)>& bind);

template <class Record>
ProfileStatus ArchiveTable<Record>::insert(SqliteConnection& live, const Record& record) const {
  const int columns = static_cast<int>(fields.size()) + 1;
  return insert_archive_row(live, name, insert_sql, columns, [&](StatementUse& use) -> ProfileStatus {
    int index = 0;
    for (const ArchiveField<Record>& each : fields) BW_TRY_STATUS(each.bind(use, ++index, record));
    return archive_table_detail::bind_value(use, ++index, record.*signature);
  });
}

}  // namespace bw
