/*
 * Condenses the installation key, the head and the rows of three fixed queries into one SHA-512
 * key, with a saturating count of the content bytes. Values go through one stream in a fixed
 * order, framed by tags, lengths and row counts, so that moving a boundary between them changes
 * what is hashed. Any failed read ends the whole computation without a result.
 */
#include "profile/price_journal/tables/price_replay_fingerprint.h"

#include <sqlite3.h>

#include <array>
#include <bit>
#include <cstring>

#include "core/util/saturating.h"
#include "core/util/streaming_sha256.h"
#include "profile/price_journal/tables/price_tables_sql.h"

namespace bw {

namespace {

class Stream {
 public:
  bool start() { return hash_.ok(); }
  void bytes(std::string_view b) { hash_.update(b); }
  void byte(std::uint8_t b) { bytes(std::string_view(reinterpret_cast<const char*>(&b), 1)); }
  // Least significant byte first by shifting, whatever the host's byte order: 0x0102 goes in as 02
  // 01 and six zero bytes.
  void u64(std::uint64_t v) {
    std::array<char, 8> le{};
    for (std::size_t i = 0; i < 8; ++i) le[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    bytes(std::string_view(le.data(), le.size()));
  }
  bool finish(Sha512& out) {
    auto digest = hash_.finish();
    if (!digest) return false;
    out = *digest;
    return true;
  }

 private:
  StreamingSha512 hash_;
};

// Feeds the statement's position, then a 1 before each row, a 0 after the last and the row total.
// An error returns with the stream partly fed, so the caller must drop it.
ProfileStatus add_statement(SqliteConnection& connection, std::string_view sql,
                            std::uint8_t position, int columns, Stream& stream,
                            std::uint64_t& count) {
  BW_TRY(auto statement, connection.statement(sql));
  StatementUse& s = statement;
  // SQLite reads an unbound parameter as NULL, which could silently select other rows.
  if (s.parameter_count() != 0) return profile_error(ProfileErrorKind::Database);
  stream.byte(position);
  std::uint64_t rows = 0;
  for (;;) {
    BW_TRY(auto row, s.step());
    if (!row) break;
    stream.byte(1);
    for (int c = 0; c < columns; ++c) {
      using ColumnKind = StatementUse::ColumnKind;
      const ColumnKind kind = s.column_kind(c);
      switch (kind) {
        // The tag alone, adding nothing to the count; an empty text gives tag 3 and a zero length
        // instead.
        case ColumnKind::Null: stream.byte(0); break;
        case ColumnKind::Integer: {
          BW_TRY(auto v, s.int64_column(c));
          stream.byte(1);
          stream.u64(static_cast<std::uint64_t>(v));
          count = saturating_add(count, 8);
          break;
        }
        case ColumnKind::Real: {
          BW_TRY(auto v, s.double_column(c));
          stream.byte(2);
          // The exact bits, so 0.0 and -0.0 hash differently.
          stream.u64(std::bit_cast<std::uint64_t>(v));
          count = saturating_add(count, 8);
          break;
        }
        case ColumnKind::Text:
        case ColumnKind::Blob: {
          BW_TRY(auto raw, s.raw_bytes_column(c));
          const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
          stream.byte(kind == ColumnKind::Text ? 3 : 4);
          // The length keeps "ab", "c" apart from "a", "bc".
          stream.u64(bytes.size());
          stream.bytes(bytes);
          count = saturating_add(count, bytes.size());
          break;
        }
      }
    }
    ++rows;
  }
  stream.byte(0);
  stream.u64(rows);
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<PriceReplayFingerprint> price_replay_fingerprint(
    SqliteConnection& connection, std::string_view head_json,
    const Ed25519PublicKey& installation_key) {
  Stream stream;
  if (!stream.start()) return profile_error(ProfileErrorKind::Database);
  stream.bytes(kPriceReplayTag);
  stream.byte(0);
  stream.bytes(std::string_view(reinterpret_cast<const char*>(installation_key.data()),
                                installation_key.size()));
  stream.u64(head_json.size());
  stream.bytes(head_json);
  // Starts with the head and the 32 key bytes, so a 100-byte head gives 132; tags and lengths are
  // not counted.
  std::uint64_t count = saturating_add(head_json.size(), 32);
  const struct {
    std::string_view sql;
    int columns;
  } statements[] = {{price_sql::kFingerprintSchema, 4},
                    {price_sql::kFingerprintExecutions, static_cast<int>(kExecutionColumns.size())},
                    {price_sql::kJournalRows, 2}};
  std::uint8_t position = 0;
  for (const auto& st : statements) {
    BW_TRY_STATUS(add_statement(connection, st.sql, position++, st.columns, stream, count));
  }
  PriceReplayFingerprint out;
  if (!stream.finish(out.key)) return profile_error(ProfileErrorKind::Database);
  out.byte_count = count;
  return out;
}

}  // namespace bw
