#pragma once
// The baseline the automation benchmarks measure against: a plain scan of
// every column of every row of the ten anchored relations, with no decoding
// or digests.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/anchors/anchor_relation.h"

namespace bw::bench {

// Adds the rows read to `rows`; false when a statement fails.
inline bool scan_anchored_rows(SqliteConnection& db, std::int64_t& rows) {
  for (AnchorRelation relation : kAnchorRelationsInCreationOrder) {
    auto use = db.statement(anchor_relation_scan(relation));
    if (!use) return false;
    for (;;) {
      auto row = use->step();
      if (!row) return false;
      if (!*row) break;
      ++rows;
      for (int column = 0; column < use->column_count(); ++column) {
        const auto kind = use->column_kind(column);
        if (kind == StatementUse::ColumnKind::Blob || kind == StatementUse::ColumnKind::Text) {
          benchmark::DoNotOptimize(use->raw_bytes_column(column));
        } else if (kind == StatementUse::ColumnKind::Integer) {
          benchmark::DoNotOptimize(use->int64_column(column));
        }
      }
    }
  }
  return true;
}

}  // namespace bw::bench
