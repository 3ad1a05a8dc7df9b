#include "profile/price_journal/archive/segment_image.h"

#include <sqlite3.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "profile/price_journal/archive/sealed_automation_rows.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/price_journal/archive/sealed_cell_references.h"
#include "profile/price_journal/entries/execution_columns.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/sqlite.h"
#include "profile/store/anchors/pricing_columns.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {
namespace {

// The form this installation writes: the sealed automation rows may name
// an equal cell instead of repeating it (sealed_cell_references.h). The
// earlier form holds no such cell and is read as it always was.
constexpr std::string_view kMagic = "BWSEALZ2";
constexpr std::string_view kEarlierMagic = "BWSEALZ1";
// Measured at the rotation threshold: level 12 wrote 3% less than this one
// and took twice as long; 19 saved nothing more on a single road.
constexpr int kCompressionLevel = 6;
// Bounds what a damaged or foreign file can make a reader allocate: far
// above what a rotation at the live limits writes.
constexpr std::size_t kMaxImageBytes = std::size_t{512} << 20;
constexpr std::size_t kMaxExpandedBytes = kMaxExpandedSegmentBytes;
// A zstd frame starts with its magic number (little-endian 0xFD2FB528), then
// the frame header descriptor, whose bit 2 is the content checksum flag.
constexpr std::string_view kZstdFrameMagic{"\x28\xb5\x2f\xfd", 4};
constexpr std::size_t kFrameDescriptorAt = 4;
constexpr unsigned char kChecksumFlagBit = 0x04;

constexpr std::string_view kSealTableSql =
    "CREATE TABLE bw_journal_archive_seal(\n"
    "     id INTEGER PRIMARY KEY CHECK(id=1),number INTEGER NOT NULL,sealed_head TEXT NOT NULL,\n"
    "     previous_segment_digest TEXT NOT NULL,store_generation INTEGER NOT NULL,signature TEXT NOT NULL)";
constexpr std::string_view kInsertSealSql = "INSERT INTO bw_journal_archive_seal VALUES(1,?1,?2,?3,?4,?5)";
constexpr std::string_view kReadSealSql =
    "SELECT number,sealed_head,previous_segment_digest,store_generation,signature FROM bw_journal_archive_seal";

// The compact image's own tables: cells are packed BLOBs (or the integers
// and NULLs they were), the byte strings stored once keyed by SHA-256.
constexpr std::string_view kSharedTableSql =
    "CREATE TABLE bw_sealed_bytes(digest BLOB PRIMARY KEY,packed BLOB NOT NULL) WITHOUT ROWID";
constexpr std::string_view kInsertSharedSql = "INSERT INTO bw_sealed_bytes VALUES(?1,?2)";
constexpr std::string_view kReadSharedSql = "SELECT digest,packed FROM bw_sealed_bytes";
constexpr std::string_view kReadOneSharedSql = "SELECT packed FROM bw_sealed_bytes WHERE digest=?1";
// Stored in every segment as written here: the form's one line break stays
// where it was first written, so an image's bytes are as earlier builds
// wrote them.
constexpr SqlText packed_executions_create() {
  SqlText out("CREATE TABLE bw_sealed_executions(");
  for (std::size_t i = 0; i < kExecutionColumns.size(); ++i) {
    if (i > 0) out += kExecutionColumns[i].name == "provider_claim" ? ",\n     " : ",";
    out += kExecutionColumns[i].name;
  }
  return out + ")";
}
constexpr std::string_view kPackedExecutionsSql = fixed_sql<&packed_executions_create>;
// Every segment sealed so far holds this text, and a reader checks it
// against the one here: a change to the columns is a new form of the image,
// which must go on reading this one.
static_assert(kPackedExecutionsSql ==
              "CREATE TABLE bw_sealed_executions(execution_id,key_hash,rig_id,prepared,armed,claim_started,server_claim,\n"
              "     provider_claim,write_outcome,readback,settlement,terminal,created_generation)");
constexpr std::string_view kPackedJournalSql = "CREATE TABLE bw_sealed_journal(sequence,entry)";
constexpr SqlText packed_pricing_create() { return "CREATE TABLE bw_sealed_pricing(" + pricing_column_names() + ")"; }
constexpr std::string_view kPackedPricingSql = fixed_sql<&packed_pricing_create>;
// Held to what every sealed segment holds, as the executions' text is.
static_assert(kPackedPricingSql ==
              "CREATE TABLE bw_sealed_pricing(request_id,prepared_generation,request,response,completed_generation)");
// Every schema entry, SQLite's own included (sql is NULL for the index of a
// table's own constraint).
constexpr std::string_view kImageSchemaSql = "SELECT type,name,tbl_name,sql FROM sqlite_master ORDER BY name";

struct RowCopy {
  std::string_view select;
  std::string_view insert;
};
// The executions copied column for column, in table order.
constexpr SqlText executions_from(std::string_view table) {
  return "SELECT " + execution_column_names(ExecutionColumnSet::Table) + " FROM " + SqlText(table) +
         " ORDER BY rowid";
}
constexpr SqlText executions_into(std::string_view table) {
  return "INSERT INTO " + SqlText(table) + " VALUES(" + numbered_parameters(kExecutionColumns.size()) + ")";
}
constexpr SqlText live_executions() { return executions_from("bw_provider_price_executions"); }
constexpr SqlText sealed_executions() { return executions_from("bw_sealed_executions"); }
constexpr SqlText into_live_executions() { return executions_into("bw_provider_price_executions"); }
constexpr SqlText into_sealed_executions() { return executions_into("bw_sealed_executions"); }

// Live rows into the image, in the order a segment of the earlier form
// held them.
constexpr RowCopy kPackExecutions{fixed_sql<&live_executions>, fixed_sql<&into_sealed_executions>};
constexpr RowCopy kPackJournal{"SELECT sequence,entry FROM bw_provider_price_journal ORDER BY sequence",
                               "INSERT INTO bw_sealed_journal VALUES(?1,?2)"};
// The finished exchanges copied column for column, in table order.
constexpr SqlText live_finished_pricing() {
  return select_pricing_columns() + " FROM bw_native_pricing\n       WHERE response IS NOT NULL ORDER BY request_id";
}
constexpr SqlText sealed_pricing() {
  return select_pricing_columns() + " FROM bw_sealed_pricing\n       ORDER BY rowid";
}
constexpr SqlText pricing_into(std::string_view table) {
  return "INSERT INTO " + SqlText(table) + " VALUES(" + numbered_parameters(kPricingColumns.size()) + ")";
}
constexpr SqlText into_live_pricing() { return pricing_into("bw_native_pricing"); }
constexpr SqlText into_sealed_pricing() { return pricing_into("bw_sealed_pricing"); }
constexpr RowCopy kPackPricing{fixed_sql<&live_finished_pricing>, fixed_sql<&into_sealed_pricing>};
constexpr std::string_view kPricingExistsSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='bw_native_pricing')";
// And back into the live form.
constexpr RowCopy kExpandExecutions{fixed_sql<&sealed_executions>, fixed_sql<&into_live_executions>};
constexpr RowCopy kExpandJournal{"SELECT sequence,entry FROM bw_sealed_journal ORDER BY rowid",
                                 "INSERT INTO bw_provider_price_journal VALUES(?1,?2)"};
constexpr RowCopy kExpandPricing{fixed_sql<&sealed_pricing>, fixed_sql<&into_live_pricing>};

// A packed TEXT or BLOB cell keeps its storage class in its first byte.
constexpr char kPackedText = 'T';
constexpr char kPackedBlob = 'B';

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ProfileResult<SqliteConnection> memory_database() {
  BW_TRY(auto opened,
         SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY));
  BW_TRY_STATUS(harden_segment_connection(opened));
  return opened;
}

ProfileStatus create_tables(SqliteConnection& db, std::initializer_list<std::string_view> tables) {
  for (std::string_view sql : tables) {
    if (sql.empty()) return profile_error(ProfileErrorKind::Database);
    BW_TRY_STATUS(db.execute(sql));
  }
  return Ok<ProfileError>();
}

// Binds the current column of `from` as parameter `index` of `to`, packed
// (`shared` given) or unpacked (`reader` given); integers and NULLs pass as
// they are.
struct CellTransform {
  SharedByteStrings* shared = nullptr;
  SealedCellReader* check = nullptr;  // with `shared`: the packed cell read back
  SealedCellReader* reader = nullptr;
  // Packing: the cells written so far, offered as `table`'s, and the
  // columns that stay plain (every one without `refer`). `members` offers
  // the string members of the cells too.
  SealedReferenceWriter* refer = nullptr;
  std::uint8_t table = 0;
  std::uint32_t plain_columns = ~std::uint32_t{0};
  bool members = false;
  // Unpacking, the reader a reference cell is resolved by, or null where
  // none may be; packing, the one each reference written is read back by.
  SealedReferenceReader* references = nullptr;
};

bool plain_column(const CellTransform& transform, int column) {
  return column >= 32 || (transform.plain_columns & (std::uint32_t{1} << column)) != 0;
}

// A reference written for a cell, checked once its row is in the image.
struct WrittenReference {
  std::string reference;
  bool text = false;
  std::string cell;
};

// Packing with references, each plain cell is offered as it is written
// (at `rowid`), so later cells of the same row may name it too.
ProfileStatus transform_column(const StatementUse& from, int column, StatementUse& to, int index,
                               const CellTransform& transform, bool& failed_check, std::int64_t rowid,
                               std::vector<WrittenReference>& references) {
  switch (from.column_kind(column)) {
    case StatementUse::ColumnKind::Null:
      return Ok<ProfileError>();  // unbound parameters are NULL
    case StatementUse::ColumnKind::Integer: {
      BW_TRY(auto value, from.int64_column(column));
      return to.bind(index, value);
    }
    case StatementUse::ColumnKind::Text:
    case StatementUse::ColumnKind::Blob: {
      BW_TRY(auto raw, from.raw_bytes_column(column));
      const std::string_view cell = as_text(raw);
      if (transform.shared != nullptr) {
        const bool text = from.column_kind(column) == StatementUse::ColumnKind::Text;
        if (transform.refer != nullptr && !plain_column(transform, column)) {
          if (auto reference = transform.refer->reference_for(text, cell)) {
            auto bound = to.bind(index, as_bytes(*reference));
            references.push_back({std::move(*reference), text, std::string(cell)});
            return bound;
          }
        }
        if (transform.refer != nullptr) {
          transform.refer->offer(transform.table, static_cast<std::uint8_t>(column), rowid, cell, transform.members);
        }
        std::string packed(1, text ? kPackedText : kPackedBlob);
        packed += pack_sealed_cell(cell, *transform.shared);
        auto back = transform.check->unpack(std::string_view(packed).substr(1));
        if (!back || *back != cell) {
          failed_check = true;
          return profile_corrupt();
        }
        return to.bind(index, as_bytes(packed));
      }
      if (from.column_kind(column) != StatementUse::ColumnKind::Blob) return profile_corrupt();
      if (is_reference_cell(cell)) {
        if (transform.references == nullptr) return profile_corrupt();
        auto resolved = transform.references->resolve(cell, *transform.reader);
        if (!resolved) return profile_corrupt();
        if (resolved->text) return to.bind(index, std::string_view(resolved->bytes));
        return to.bind(index, as_bytes(resolved->bytes));
      }
      auto unpacked = unpack_image_cell(cell, *transform.reader);
      if (!unpacked) return profile_corrupt();
      if (unpacked->text) return to.bind(index, std::string_view(unpacked->bytes));
      return to.bind(index, as_bytes(unpacked->bytes));
    }
    case StatementUse::ColumnKind::Real:
      break;
  }
  return profile_corrupt();
}

// Every row of `copy.select` on `from` inserted on `to`; the first column's
// text is collected when `keys` is given. Each insert statement is taken
// fresh so that unbound parameters stay NULL.
ProfileResult<std::uint64_t> copy_rows(SqliteConnection& from, const RowCopy& copy, SqliteConnection& to,
                                       const CellTransform& transform, std::vector<std::string>* keys,
                                       const std::set<std::string, std::less<>>* skip = nullptr) {
  BW_TRY(auto rows, from.statement(copy.select));
  std::uint64_t count = 0;
  bool failed_check = false;
  for (;;) {
    BW_TRY(auto more, rows.step());
    if (!more) break;
    if (skip != nullptr && !skip->empty()) {
      BW_TRY(auto key, rows.text_column(0));
      if (skip->contains(key)) continue;
    }
    BW_TRY(auto use, to.statement(copy.insert));
    const int columns = rows.column_count();
    if (columns != use.parameter_count()) return profile_corrupt();
    // A fresh table numbers its rows 1, 2, ... as they are inserted.
    const auto rowid = static_cast<std::int64_t>(count + 1);
    std::vector<WrittenReference> references;
    for (int c = 0; c < columns; ++c) {
      auto moved = transform_column(rows, c, use, c + 1, transform, failed_check, rowid, references);
      if (!moved) {
        // A cell that does not read back as it was is the writer's fault,
        // never the file's: refuse the rotation rather than seal it.
        if (failed_check) return profile_error(ProfileErrorKind::Database);
        return Err{moved.error()};
      }
    }
    BW_TRY_STATUS(use.run());
    // Each reference reads back as the cell it stands for, or the rotation
    // is refused: the writer's fault, never the file's.
    for (const WrittenReference& written : references) {
      if (transform.references == nullptr) return profile_error(ProfileErrorKind::Database);
      auto back = transform.references->resolve(written.reference, *transform.check);
      if (!back || back->text != written.text || back->bytes != written.cell) {
        return profile_error(ProfileErrorKind::Database);
      }
    }
    if (keys != nullptr) {
      BW_TRY(auto key, rows.text_column(0));
      keys->push_back(std::move(key));
    }
    ++count;
  }
  return count;
}

ProfileStatus insert_seal(SqliteConnection& db, const SegmentSealRow& seal) {
  BW_TRY(auto use, db.statement(kInsertSealSql));
  BW_TRY_STATUS(use.bind_all(std::int64_t{seal.number}, std::string_view(seal.sealed_head),
                             std::string_view(seal.previous_segment_digest), seal.store_generation,
                             std::string_view(seal.signature)));
  return use.run();
}

ProfileResult<SegmentSealRow> read_seal(SqliteConnection& db) {
  auto use = db.statement(kReadSealSql);
  if (!use) return profile_corrupt();
  auto more = use->step();
  if (!more || !*more) return profile_corrupt();
  auto number = use->u32_column(0);
  auto head = use->text_column(1);
  auto previous = use->text_column(2);
  auto generation = use->count_column(3);
  auto signature = use->text_column(4);
  if (!number || !head || !previous || !generation || !signature) return profile_corrupt();
  auto after = use->step();
  if (!after || *after) return profile_corrupt();
  return SegmentSealRow{*number, std::move(*head), std::move(*previous), *generation, std::move(*signature)};
}

ProfileResult<std::string> compress_image(SqliteConnection& image) {
  auto serialized = serialize_database(image);
  if (!serialized) return profile_error(ProfileErrorKind::Database);
  const std::size_t length = serialized->size();
  std::string out(kMagic);
  const std::size_t bound = ZSTD_compressBound(length);
  out.resize(kMagic.size() + bound);
  // The frame carries its content checksum, so a damaged file never
  // decompresses into other rows, even when read without its record.
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kCompressionLevel)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1))) {
    return profile_error(ProfileErrorKind::Database);
  }
  const std::size_t written = ZSTD_compress2(context.get(), out.data() + kMagic.size(), bound, serialized->data(), length);
  if (ZSTD_isError(written)) return profile_error(ProfileErrorKind::Database);
  out.resize(kMagic.size() + written);
  return out;
}

// `tables` (by name, the seal first) with the automation tables, live or
// packed, in their places by name: between the seal and the rest.
template <std::size_t N>
std::array<std::pair<std::string_view, std::string_view>, N + kSealedAutomationTables> with_automation_tables(
    const std::array<std::pair<std::string_view, std::string_view>, N>& tables, bool packed) {
  std::array<std::pair<std::string_view, std::string_view>, N + kSealedAutomationTables> out{};
  out[0] = tables[0];
  for (std::size_t n = 0; n < kSealedAutomationTables; ++n) {
    const SealedAutomationTable& table = sealed_automation_tables()[kSealedAutomationTablesByName[n]];
    out[1 + n] = packed ? std::pair{table.packed_name, table.packed_create} : std::pair{table.live_name, table.live_create};
  }
  for (std::size_t n = 1; n < N; ++n) out[kSealedAutomationTables + n] = tables[n];
  return out;
}

// The tables of a compact image as written before the automation tables
// were sealed too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kImageTables{{
    {"bw_journal_archive_seal", kSealTableSql},
    {"bw_sealed_bytes", kSharedTableSql},
    {"bw_sealed_executions", kPackedExecutionsSql},
    {"bw_sealed_journal", kPackedJournalSql},
    {"bw_sealed_pricing", kPackedPricingSql},
}};

// Whether a compact image (its schema checked) holds the sealed automation
// tables.
bool image_seals_automation(SqliteConnection& image) {
  return static_cast<bool>(check_segment_schema(image, with_automation_tables(kImageTables, true)));
}

}  // namespace

ProfileStatus harden_segment_connection(SqliteConnection& db) { return db.harden(); }

ProfileStatus check_segment_schema(SqliteConnection& db,
                                   std::span<const std::pair<std::string_view, std::string_view>> tables) {
  // The indexes SQLite makes for the tables' own constraints, by name and
  // table: the same CREATE statements run on an empty database.
  std::set<std::pair<std::string, std::string>> own_indexes;
  {
    BW_TRY(auto reference, memory_database());
    for (const auto& table : tables) {
      if (auto created = reference.execute(table.second); !created) return profile_error(ProfileErrorKind::Database);
    }
    auto use = reference.statement(kImageSchemaSql);
    if (!use) return profile_error(ProfileErrorKind::Database);
    for (;;) {
      auto more = use->step();
      if (!more) return profile_error(ProfileErrorKind::Database);
      if (!*more) break;
      auto type = use->text_column(0);
      auto name = use->text_column(1);
      auto table = use->text_column(2);
      if (!type || !name || !table) return profile_error(ProfileErrorKind::Database);
      if (*type == "index") own_indexes.emplace(std::move(*name), std::move(*table));
    }
  }
  auto use = db.statement(kImageSchemaSql);
  if (!use) return profile_corrupt();
  std::size_t seen = 0;
  std::size_t indexes = 0;
  for (;;) {
    auto more = use->step();
    if (!more) return profile_corrupt();
    if (!*more) break;
    auto type = use->text_column(0);
    auto name = use->text_column(1);
    auto table = use->text_column(2);
    if (!type || !name || !table) return profile_corrupt();
    // SQLite reserves the prefix in any case; it makes these entries itself
    // and no others.
    if (has_reserved_sqlite_prefix(*name)) {
      const bool null_sql = use->column_kind(3) == StatementUse::ColumnKind::Null;
      if (*type == "index" && null_sql && own_indexes.contains(std::pair{*name, *table})) {
        ++indexes;
        continue;
      }
      const bool own_table = *name == "sqlite_sequence" || *name == "sqlite_stat1" || *name == "sqlite_stat2" ||
                             *name == "sqlite_stat3" || *name == "sqlite_stat4";
      if (*type == "table" && own_table && *table == *name) continue;
      return profile_corrupt();
    }
    auto sql = use->text_column(3);
    if (!sql || *type != "table" || *table != *name || seen >= tables.size()) return profile_corrupt();
    const auto stored = normalize_schema_sql(*sql);
    const auto ours = normalize_schema_sql(tables[seen].second);
    if (*name != tables[seen].first || !stored || !ours || *stored != *ours) return profile_corrupt();
    ++seen;
  }
  if (seen != tables.size() || indexes != own_indexes.size()) return profile_corrupt();
  return Ok<ProfileError>();
}

std::array<std::pair<std::string_view, std::string_view>, 4> sealed_segment_tables() {
  return {{{"bw_journal_archive_seal", kSealTableSql},
           {"bw_native_pricing", pricing_table_sql()},
           {"bw_provider_price_executions", expected_table_sql("bw_provider_price_executions")},
           {"bw_provider_price_journal", expected_table_sql("bw_provider_price_journal")}}};
}

std::array<std::pair<std::string_view, std::string_view>, 9> sealed_segment_tables_with_automation() {
  return with_automation_tables(sealed_segment_tables(), false);
}

bool is_compact_segment(std::string_view header) {
  const std::string_view magic = header.substr(0, kMagic.size());
  return magic == kMagic || magic == kEarlierMagic;
}

CompactForm compact_form(std::string_view header) {
  return header.substr(0, kMagic.size()) == kMagic ? CompactForm::References : CompactForm::Earlier;
}

std::optional<std::uint64_t> declared_image_bytes(std::string_view file_bytes) {
  if (!is_compact_segment(file_bytes)) return std::nullopt;
  const std::string_view frame = file_bytes.substr(kMagic.size());
  const unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  return static_cast<std::uint64_t>(content);
}

namespace {

// The sealed entries as a journal table of the live form, for the copy to
// read as it reads the live one.
ProfileResult<SqliteConnection> selected_journal(const std::vector<std::string>& entries) {
  BW_TRY(auto opened, memory_database());
  BW_TRY_STATUS(create_tables(opened, {expected_table_sql("bw_provider_price_journal")}));
  std::int64_t sequence = 0;
  for (const std::string& entry : entries) {
    BW_TRY(auto use, opened.statement("INSERT INTO bw_provider_price_journal VALUES(?1,?2)"));
    BW_TRY_STATUS(use.bind_all(++sequence, as_bytes(entry)));
    BW_TRY_STATUS(use.run());
  }
  return opened;
}

}  // namespace

ProfileResult<PackedSegment> pack_archive_segment(SqliteConnection& live, const SegmentSealRow& seal,
                                                  const SegmentSelection* selection) {
  BW_TRY(auto opened, memory_database());
  SqliteConnection& image = opened;
  BW_TRY_STATUS(image.execute("BEGIN"));
  BW_TRY_STATUS(create_tables(
      image, {kSealTableSql, kSharedTableSql, kPackedExecutionsSql, kPackedJournalSql, kPackedPricingSql}));
  BW_TRY_STATUS(insert_seal(image, seal));
  SharedByteStrings shared;
  // The bounds a reader keeps: a cell it would refuse is never sealed.
  SealedCellReader check(shared, kMaxExpandedBytes, kMaxSealedCellBytes);
  const CellTransform pack{&shared, &check, nullptr};
  SealedReferenceWriter references;
  SealedReferenceReader read_back(image.handle());
  PackedSegment packed;
  BW_TRY(auto executions,
         copy_rows(live, kPackExecutions, image, pack, nullptr, selection ? &selection->carried_executions : nullptr));
  std::optional<SqliteConnection> sealed_journal;
  if (selection != nullptr) {
    BW_TRY(auto made, selected_journal(selection->sealed_entries));
    sealed_journal.emplace(std::move(made));
  }
  BW_TRY(auto entries, copy_rows(sealed_journal ? *sealed_journal : live, kPackJournal, image, pack, nullptr));
  BW_TRY(auto pricing, live.statement(kPricingExistsSql));
  BW_TRY_STATUS(pricing.step_row());
  BW_TRY(auto has_pricing, pricing.flag_column(0));
  if (has_pricing) {
    // Kept as they are, and offered to the automation rows that repeat
    // them.
    CellTransform pricing_pack = pack;
    pricing_pack.refer = &references;
    pricing_pack.table = kSealedPricingTable;
    pricing_pack.members = true;
    BW_TRY_STATUS(copy_rows(live, kPackPricing, image, pricing_pack, &packed.pricing_request_ids,
                            selection ? &selection->carried_pricing : nullptr));
  }
  BW_TRY(auto automation, live_holds_automation(live));
  if (automation) {
    const auto& tables = sealed_automation_tables();
    for (std::size_t t = 0; t < tables.size(); ++t) {
      BW_TRY_STATUS(create_tables(image, {tables[t].packed_create}));
      CellTransform rows_pack = pack;
      rows_pack.refer = &references;
      rows_pack.table = static_cast<std::uint8_t>(kSealedAutomationTableBase + t);
      rows_pack.plain_columns = tables[t].plain_columns;
      rows_pack.references = &read_back;
      BW_TRY(auto copied,
             copy_rows(live, RowCopy{tables[t].pack_select, tables[t].pack_insert}, image, rows_pack, nullptr));
      sealed_count_of(packed.automation, t) = copied;
    }
  }
  for (const auto& [digest, bytes] : shared) {
    BW_TRY(auto use, image.statement(kInsertSharedSql));
    BW_TRY_STATUS(use.bind_all(as_bytes(digest), as_bytes(bytes)));
    BW_TRY_STATUS(use.run());
  }
  BW_TRY_STATUS(image.execute("COMMIT"));
  BW_TRY(auto file, compress_image(image));
  packed.file_bytes = std::move(file);
  packed.execution_count = executions;
  packed.journal_entry_count = entries;
  return packed;
}

std::optional<UnpackedImageCell> unpack_image_cell(std::string_view cell, SealedCellReader& reader) {
  if (cell.empty() || (cell.front() != kPackedText && cell.front() != kPackedBlob)) return std::nullopt;
  auto unpacked = reader.unpack(cell.substr(1));
  if (!unpacked) return std::nullopt;
  return UnpackedImageCell{cell.front() == kPackedText, std::move(*unpacked)};
}

std::string packed_text_cell(std::string_view text) {
  SharedByteStrings unused;
  std::string packed(1, kPackedText);
  packed += pack_sealed_cell(text, unused);
  return packed;
}

ProfileResult<SqliteConnection> open_compact_image(std::string_view file_bytes, FrameChecksum checksum) {
  if (!is_compact_segment(file_bytes)) return profile_corrupt();
  const std::string_view frame = file_bytes.substr(kMagic.size());
  const unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN || content == 0 ||
      content > kMaxImageBytes) {
    return profile_corrupt();
  }
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) return profile_corrupt();
  // One zstd frame (its magic, then the header's descriptor byte) whose
  // descriptor says the content checksum follows it; the decompression
  // below checks it.
  if (frame.size() < kFrameDescriptorAt + 1 || frame.substr(0, kZstdFrameMagic.size()) != kZstdFrameMagic) {
    return profile_corrupt();
  }
  const bool checksummed = (static_cast<unsigned char>(frame[kFrameDescriptorAt]) & kChecksumFlagBit) != 0;
  if (!checksummed && checksum != FrameChecksum::VouchedByRecord) return profile_corrupt();
  const auto length = static_cast<std::size_t>(content);
  auto buffer = SqliteBuffer::allocate(length);
  if (!buffer) return profile_error(ProfileErrorKind::Database);
  const std::size_t got = ZSTD_decompress(buffer->data(), length, frame.data(), frame.size());
  if (ZSTD_isError(got) || got != length) return profile_corrupt();
  BW_TRY(auto opened, memory_database());
  SqliteConnection& image = opened;
  if (!deserialize_read_only(image, std::move(*buffer))) return profile_corrupt();
  // A segment sealed before the automation tables were sealed has only the
  // journal's own.
  if (!check_segment_schema(image, with_automation_tables(kImageTables, true))) {
    BW_TRY_STATUS(check_segment_schema(image, kImageTables));
  }
  return opened;
}

ProfileResult<std::optional<std::string>> read_shared_byte_string(sqlite3* image, std::string_view digest) {
  // Finalized at once: a statement left open would keep the image from
  // closing.
  auto statement = OneUseStatement::prepare(image, kReadOneSharedSql);
  if (!statement) return profile_corrupt();
  StatementUse& use = statement->use();
  const auto* digest_bytes = reinterpret_cast<const std::uint8_t*>(digest.data());
  if (!use.bind(1, std::span<const std::uint8_t>(digest_bytes, digest.size()))) return profile_corrupt();
  auto stepped = use.step();
  if (!stepped) return profile_corrupt();
  if (!*stepped) return std::optional<std::string>();
  if (use.column_kind(0) != StatementUse::ColumnKind::Blob) return profile_corrupt();
  auto bytes = use.raw_bytes_column(0);
  if (!bytes) return profile_corrupt();
  return std::optional<std::string>(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

ProfileResult<SqliteConnection> expand_archive_segment(std::string_view file_bytes) {
  BW_TRY(auto compact, open_compact_image(file_bytes));
  BW_TRY(auto expanded, expand_compact_image(compact, compact_form(file_bytes)));
  if (auto closed = compact.close_checked(); !closed) return profile_corrupt();
  return expanded;
}

ProfileResult<SqliteConnection> expand_compact_image(SqliteConnection& image, CompactForm form) {
  const auto& automation = sealed_automation_tables();
  const bool seals_automation = image_seals_automation(image);
  BW_TRY(auto seal, read_seal(image));
  SharedByteStrings shared;
  {
    auto use = image.statement(kReadSharedSql);
    if (!use) return profile_corrupt();
    for (;;) {
      auto more = use->step();
      if (!more) return profile_corrupt();
      if (!*more) break;
      auto digest = use->raw_bytes_column(0);
      auto bytes = use->raw_bytes_column(1);
      if (!digest || !bytes || use->column_kind(0) != StatementUse::ColumnKind::Blob) return profile_corrupt();
      shared.emplace(std::string(as_text(*digest)), std::string(as_text(*bytes)));
    }
  }
  BW_TRY(auto made, memory_database());
  SqliteConnection& out = made;
  const auto tables = sealed_segment_tables();
  BW_TRY_STATUS(out.execute("BEGIN"));
  BW_TRY_STATUS(create_tables(out, {tables[0].second, tables[1].second, tables[2].second, tables[3].second}));
  if (auto sealed = insert_seal(out, seal); !sealed) return profile_corrupt();
  SealedCellReader reader(shared, kMaxExpandedBytes, kMaxSealedCellBytes);
  const CellTransform expand{nullptr, nullptr, &reader};
  for (const RowCopy* copy : {&kExpandExecutions, &kExpandJournal, &kExpandPricing}) {
    if (auto copied = copy_rows(image, *copy, out, expand, nullptr); !copied) return profile_corrupt();
  }
  // Only the automation rows of the form that writes references hold any.
  CellTransform rows_expand = expand;
  SealedReferenceReader references(image.handle());
  if (form == CompactForm::References) rows_expand.references = &references;
  for (std::size_t t = 0; seals_automation && t < automation.size(); ++t) {
    BW_TRY_STATUS(create_tables(out, {automation[t].live_create}));
    const RowCopy copy{automation[t].expand_select, automation[t].expand_insert};
    if (auto copied = copy_rows(image, copy, out, rows_expand, nullptr); !copied) return profile_corrupt();
  }
  BW_TRY_STATUS(out.execute("COMMIT"));
  return made;
}

}  // namespace bw
