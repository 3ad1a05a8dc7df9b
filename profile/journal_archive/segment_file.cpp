/*
 * Writes one archive segment as an SQLite database of its own, and opens a finished one under its
 * seal. Writing signs the seal, fills a temporary file from the live tables, closes, flushes and
 * digests it, and only then renames it to its final name. Opening compares the schema, reads the
 * one seal row and verifies the signatures. Both directions share the table list and the function
 * that builds the signed bytes, so a change to either also decides whether existing segments still
 * open. The live database is only read.
 */
#include "profile/journal_archive/segment_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/json/compact_writer.h"
#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "platform/files/unique_fd.h"
#include "profile/journal_archive/archive_segment_name.h"
#include "profile/pricing_exchanges/pricing_table.h"
#include "profile/signed_records/record_signing.h"
#include "profile/common/customer_schema.h"
#include "profile/common/fault_point.h"

namespace bw {
namespace {

// Part of the signed bytes, so a signature over other bytes does not pass for a seal. Changing it
// makes the seals already written fail verification.
constexpr std::string_view kSealDomain = "velmorant.brackenway.journal-archive-seal/v1";

// Also the form that opening expects: an edit here that survives normalization turns existing
// segments Corrupt. The CHECK on the primary key limits the table to one row.
constexpr std::string_view kSealTableSql =
    "CREATE TABLE bw_journal_archive_seal(\n"
    "     id INTEGER PRIMARY KEY CHECK(id=1),number INTEGER NOT NULL,sealed_head TEXT NOT NULL,\n"
    "     previous_segment_digest TEXT NOT NULL,store_generation INTEGER NOT NULL,signature TEXT NOT NULL)";
constexpr std::string_view kInsertSealSql = "INSERT INTO bw_journal_archive_seal VALUES(1,?1,?2,?3,?4,?5)";
constexpr std::string_view kReadSealSql =
    "SELECT number,sealed_head,previous_segment_digest,store_generation,signature FROM bw_journal_archive_seal";
constexpr std::string_view kSealCountSql = "SELECT count(*) FROM bw_journal_archive_seal";
// Leaves out SQLite's own objects, such as automatic indexes. The order by name is what lets
// opening compare the rows with segment_tables by position.
constexpr std::string_view kSchemaSql =
    "SELECT type,name,sql FROM sqlite_master WHERE name NOT GLOB 'sqlite_*' ORDER BY name";

// The thirteen columns stand in the order of the insert's parameters, since rows are copied by
// position. Reading by rowid and inserting in turn keeps the executions' relative order in the
// segment.
constexpr std::string_view kExecutionRowsSql =
    "SELECT execution_id,key_hash,rig_id,prepared,armed,claim_started,server_claim,provider_claim,\n"
    "       write_outcome,readback,settlement,terminal,created_generation FROM bw_provider_price_executions\n"
    "       ORDER BY rowid";
constexpr std::string_view kInsertExecutionSql =
    "INSERT INTO bw_provider_price_executions VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";
constexpr std::string_view kJournalRowsSql = "SELECT sequence,entry FROM bw_provider_price_journal ORDER BY sequence";
constexpr std::string_view kInsertJournalSql = "INSERT INTO bw_provider_price_journal VALUES(?1,?2)";
constexpr std::string_view kPricingExistsSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='bw_native_pricing')";
// Exchanges still without a response are left out, so they are neither copied nor named in
// pricing_request_ids.
constexpr std::string_view kFinishedPricingSql =
    "SELECT request_id,prepared_generation,request,response,completed_generation FROM bw_native_pricing\n"
    "       WHERE response IS NOT NULL ORDER BY request_id";
constexpr std::string_view kInsertPricingSql = "INSERT INTO bw_native_pricing VALUES(?1,?2,?3,?4,?5)";

Err<ProfileError> corrupt() { return profile_error(ProfileErrorKind::Corrupt); }
Err<ProfileError> io() { return profile_error(ProfileErrorKind::Io); }

// The four tables of a segment, by name, with their CREATE statements.
std::array<std::pair<std::string_view, std::string_view>, 4> segment_tables() {
  // Must stay sorted by name to match kSchemaSql. Three of the statements are shared with the live
  // schema, so a change to those tables also changes which segments can be opened.
  return {{{"bw_journal_archive_seal", kSealTableSql},
           {"bw_native_pricing", pricing_table_sql()},
           {"bw_provider_price_executions", expected_table_sql("bw_provider_price_executions")},
           {"bw_provider_price_journal", expected_table_sql("bw_provider_price_journal")}}};
}

// Builds the bytes that are signed on writing and rebuilt on opening; the order of the keys is
// therefore part of the format. The head goes in as a text value, not as a nested object, so the
// signature covers exactly the string stored in the seal row.
ProfileResult<std::string> seal_signing_bytes(const SegmentSeal& seal, std::string_view head_json) {
  CompactWriter w;
  w.begin_object();
  w.key("domain").text(kSealDomain);
  w.key("number").u64(seal.number);
  w.key("sealed_head").text(head_json);
  w.key("previous_segment_digest").text(seal.previous_segment_digest);
  w.key("store_generation").u64(seal.store_generation);
  w.end_object();
  auto text = w.take_plain();
  if (!text) return corrupt();
  return std::move(*text);
}

// Binds the current column of `from` as parameter `index` of `to`, keeping
// its storage class.
ProfileStatus copy_column(const StatementUse& from, int column, StatementUse& to, int index) {
  // Choosing by the stored kind and not by the declared column type keeps an integer an integer
  // and a blob a blob in the segment. A floating-point value has no case that binds it and ends as
  // Corrupt.
  switch (from.column_kind(column)) {
    case StatementUse::ColumnKind::Null:
      return Ok<ProfileError>();  // unbound parameters are NULL
    case StatementUse::ColumnKind::Integer: {
      auto value = from.int64_column(column);
      if (!value) return Err{value.error()};
      return to.bind(index, *value);
    }
    case StatementUse::ColumnKind::Text: {
      auto value = from.text_column(column);
      if (!value) return Err{value.error()};
      return to.bind(index, std::string_view(*value));
    }
    case StatementUse::ColumnKind::Blob: {
      auto value = from.raw_bytes_column(column);
      if (!value) return Err{value.error()};
      return to.bind_blob(index, *value);
    }
    case StatementUse::ColumnKind::Real:
      break;
  }
  return corrupt();
}

// Every row of `select` inserted by `insert`, column for column; the first
// column's text is collected when `keys` is given. Each insert statement is
// prepared fresh so that unbound parameters stay NULL.
ProfileResult<std::uint64_t> copy_rows(SqliteConnection& live, std::string_view select, SqliteConnection& segment,
                                       std::string_view insert, std::vector<std::string>* keys) {
  // The first failure returns at once and leaves the rows inserted so far in the segment's open
  // transaction; the caller gives up the temporary file with it.
  auto rows = live.statement(select);
  if (!rows) return Err{rows.error()};
  std::uint64_t count = 0;
  for (;;) {
    auto more = rows->step();
    if (!more) return Err{more.error()};
    if (!*more) break;
    auto use = segment.statement(insert);
    if (!use) return Err{use.error()};
    const int columns = rows->column_count();
    for (int c = 0; c < columns; ++c) {
      // SQLite counts result columns from 0 and parameters from 1, so column 0 goes to ?1 and
      // column 12 to ?13.
      if (auto copied = copy_column(*rows, c, *use, c + 1); !copied) return Err{copied.error()};
    }
    if (auto ran = use->run(); !ran) return Err{ran.error()};
    if (keys != nullptr) {
      // The row of the select stays current until its next step, so its key can still be read
      // after the insert has run.
      auto key = rows->text_column(0);
      if (!key) return Err{key.error()};
      keys->push_back(std::move(*key));
    }
    ++count;
  }
  return count;
}

// Flushes the folder's entries, which an fsync of a file does not promise to do. The folder is
// opened anew for reading to get a descriptor that fsync accepts.
ProfileStatus sync_folder(const BoundDirectory& folder) {
  UniqueFd dir(::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return io();
  if (::fsync(dir.get()) != 0) return io();
  return Ok<ProfileError>();
}

ProfileResult<SegmentFileDigest> digest_named(const BoundDirectory& folder, const std::string& name) {
  UniqueFd fd(::openat(folder.handle(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // A missing file means that the archive is not what was expected; other open failures, a
  // symbolic link among them, count as Io.
  if (!fd) return errno == ENOENT ? corrupt() : io();
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return io();
  if (!S_ISREG(status.st_mode)) return corrupt();
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  // One read may return less than was asked for, so it goes on from done: of 100 bytes, a first
  // read of 60 leaves 40 for the next. An end of file before the measured size is Io, so a digest
  // over fewer bytes is not returned.
  while (done < bytes.size()) {
    const auto got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return io();
    done += static_cast<std::size_t>(got);
  }
  return SegmentFileDigest{sha256_hex(bytes), bytes.size()};
}

// SQLite opens by path and not relative to a folder descriptor, so the path is put together from
// the folder's own.
std::string child_path(const BoundDirectory& folder, const std::string& name) {
  return folder.final_path() + "/" + name;
}

}  // namespace

// The live tables are read by several statements and no transaction is begun on that connection
// here; for one consistent picture the caller has to hold one. Nothing is deleted from the live
// tables either: the counts and request ids returned tell the caller what was copied.
ProfileResult<SealedSegment> write_archive_segment(BoundDirectory& folder, SqliteConnection& live,
                                                   const SegmentSeal& seal, const Ed25519KeyPair& key,
                                                   const InstallationVerifier& verifier) {
  const std::string name = archive_segment_name(seal.number);
  const std::string temporary = archive_segment_temporary_name(seal.number);
  if (name.empty()) return profile_error(ProfileErrorKind::Overflow);
  struct stat existing {};
  // An early refusal that saves the work; the rename at the end decides again, in case the name is
  // taken meanwhile.
  if (::fstatat(folder.handle(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    return profile_error(ProfileErrorKind::Conflict);
  }
  // A temporary file left by an interrupted run would already hold tables and make the CREATE
  // statements fail. Finding none is the usual case.
  if (::unlinkat(folder.handle(), temporary.c_str(), 0) != 0 && errno != ENOENT) return io();

  auto head_json = write_journal_head_json(seal.sealed_head);
  if (!head_json) return Err{head_json.error()};
  auto seal_bytes = seal_signing_bytes(seal, *head_json);
  if (!seal_bytes) return Err{seal_bytes.error()};
  const std::string signature = sign_record_bytes(key, *seal_bytes);
  // Checks the fresh signature the way opening will, so a key that does not match the verifier is
  // noticed before a segment file is created.
  if (auto verified = verify_record_signature(verifier, *seal_bytes, signature); !verified) {
    return Err{verified.error()};
  }

  SealedSegment sealed;
  {
    auto opened = SqliteConnection::open(child_path(folder, temporary),
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
    if (!opened) return Err{opened.error()};
    SqliteConnection& segment = *opened;
    // The file is flushed as a whole before it is renamed into place, and a
    // crash before that leaves only a temporary file to remove.
    for (std::string_view pragma : {std::string_view("PRAGMA journal_mode=OFF"), std::string_view("PRAGMA synchronous=OFF")}) {
      // Both settings have to come before BEGIN, because SQLite does not change them inside a
      // transaction.
      auto use = segment.statement(pragma);
      if (!use) return Err{use.error()};
      if (auto stepped = use->step(); !stepped) return Err{stepped.error()};
    }
    if (auto begun = segment.execute("BEGIN"); !begun) return Err{begun.error()};
    for (const auto& [table, sql] : segment_tables()) {
      if (sql.empty()) return profile_error(ProfileErrorKind::Database);
      if (auto created = segment.execute(sql); !created) return Err{created.error()};
    }
    {
      auto use = segment.statement(kInsertSealSql);
      if (!use) return Err{use.error()};
      // After the first failed bind the later ones are skipped, and bound carries that first error
      // to the check below.
      ProfileStatus bound = use->bind(1, static_cast<std::int64_t>(seal.number));
      if (bound) bound = use->bind(2, std::string_view(*head_json));
      if (bound) bound = use->bind(3, std::string_view(seal.previous_segment_digest));
      if (bound) bound = use->bind(4, static_cast<std::int64_t>(seal.store_generation));
      if (bound) bound = use->bind(5, std::string_view(signature));
      if (!bound) return Err{bound.error()};
      if (auto ran = use->run(); !ran) return Err{ran.error()};
    }
    auto executions = copy_rows(live, kExecutionRowsSql, segment, kInsertExecutionSql, nullptr);
    if (!executions) return Err{executions.error()};
    auto entries = copy_rows(live, kJournalRowsSql, segment, kInsertJournalSql, nullptr);
    if (!entries) return Err{entries.error()};
    // The live database may lack this table, and preparing a select on it would then fail. The
    // segment gets the table in either case, empty if need be, because opening insists on all
    // four.
    auto pricing = live.statement(kPricingExistsSql);
    if (!pricing) return Err{pricing.error()};
    if (auto row = pricing->step_row(); !row) return Err{row.error()};
    auto has_pricing = pricing->flag_column(0);
    if (!has_pricing) return Err{has_pricing.error()};
    if (*has_pricing) {
      auto copied = copy_rows(live, kFinishedPricingSql, segment, kInsertPricingSql, &sealed.pricing_request_ids);
      if (!copied) return Err{copied.error()};
    }
    if (auto committed = segment.execute("COMMIT"); !committed) return Err{committed.error()};
    // Closed with a check, and before the file is flushed and digested, so that SQLite has nothing
    // left to write by then.
    if (auto closed = segment.close_checked(); !closed) return Err{closed.error()};
    sealed.execution_count = *executions;
    sealed.journal_entry_count = *entries;
  }
  fault_point("journal_archive.segment_written");
  {
    // Does the flush that synchronous=OFF left out. Renaming before it could leave the final name
    // on incomplete contents after a crash.
    UniqueFd fd(::openat(folder.handle(), temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) return io();
  }
  // Taken under the temporary name; the rename does not change the contents, so digest and size
  // hold for the final file too.
  auto digest = digest_named(folder, temporary);
  if (!digest) return Err{digest.error()};
  sealed.segment_digest = std::move(digest->digest);
  sealed.file_bytes = digest->bytes;
  fault_point("journal_archive.segment_synced");
  // RENAME_NOREPLACE makes the test for an existing segment and the rename one step, so a segment
  // already there is not overwritten.
  if (::renameat2(folder.handle(), temporary.c_str(), folder.handle(), name.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == EEXIST ? profile_error(ProfileErrorKind::Conflict) : io();
  }
  fault_point("journal_archive.segment_renamed");
  // Makes the new name last through a crash. A failure here returns Io with the file already under
  // its final name, so another attempt at this number meets Conflict while that file remains.
  if (auto synced = sync_folder(folder); !synced) return Err{synced.error()};
  fault_point("journal_archive.folder_synced");
  return sealed;
}

ProfileResult<SegmentFileDigest> digest_archive_segment_file(const BoundDirectory& folder, std::uint32_t number) {
  const std::string name = archive_segment_name(number);
  if (name.empty()) return corrupt();
  return digest_named(folder, name);
}

// Each failure in here is Corrupt, engine errors included. What is checked is the form and the
// seal; the copied rows are not read, and the digest of the file is a separate call.
ProfileResult<OpenedSegmentFile> open_archive_segment_file(const BoundDirectory& folder, std::uint32_t number,
                                                           const InstallationVerifier& verifier) {
  const std::string name = archive_segment_name(number);
  if (name.empty()) return corrupt();
  struct stat status {};
  if (::fstatat(folder.handle(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
    return corrupt();
  }
  auto opened = SqliteConnection::open(child_path(folder, name), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
  if (!opened) return corrupt();
  OpenedSegmentFile file{std::move(*opened), {}};
  SqliteConnection& db = file.connection;
  // Exactly the four tables, each in our form.
  {
    auto use = db.statement(kSchemaSql);
    if (!use) return corrupt();
    const auto tables = segment_tables();
    std::size_t seen = 0;
    for (;; ++seen) {
      auto more = use->step();
      if (!more) return corrupt();
      if (!*more) break;
      auto type = use->text_column(0);
      auto object = use->text_column(1);
      auto sql = use->text_column(2);
      // An index, view or trigger is refused by its type. A fifth object arrives with seen at 4
      // and is refused before tables is indexed out of range.
      if (!type || !object || !sql || *type != "table" || seen >= tables.size()) return corrupt();
      const auto& [table, expected] = tables[seen];
      const auto stored = normalize_schema_sql(*sql);
      const auto ours = normalize_schema_sql(expected);
      if (*object != table || !stored || !ours || *stored != *ours) return corrupt();
    }
    // Catches a missing table at the end of the list: with three matching rows seen stops at 3.
    if (seen != tables.size()) return corrupt();
  }
  {
    auto count = db.statement(kSealCountSql);
    if (!count) return corrupt();
    if (auto row = count->step_row(); !row) return corrupt();
    auto rows = count->count_column(0);
    // The table's CHECK rules out a second row but not an empty table.
    if (!rows || *rows != 1) return corrupt();
  }
  std::string head_json;
  std::string signature;
  {
    auto use = db.statement(kReadSealSql);
    if (!use) return corrupt();
    if (auto row = use->step_row(); !row) return corrupt();
    auto sealed_number = use->count_column(0);
    auto head = use->text_column(1);
    auto previous = use->text_column(2);
    auto generation = use->count_column(3);
    auto signed_text = use->text_column(4);
    if (!sealed_number || !head || !previous || !generation || !signed_text) return corrupt();
    // Ties the seal to the file name: segment 3 copied to the name of segment 4 still says 3 and
    // is refused.
    if (*sealed_number != number) return corrupt();
    file.seal.number = number;
    file.seal.previous_segment_digest = std::move(*previous);
    file.seal.store_generation = *generation;
    head_json = std::move(*head);
    signature = std::move(*signed_text);
  }
  auto value = parse_strict_json(head_json);
  if (!value) return corrupt();
  auto head = read_journal_head(*value);
  if (!head) return corrupt();
  file.seal.sealed_head = std::move(*head);
  auto rewritten = write_journal_head_json(file.seal.sealed_head);
  // The signature covers the stored text, while callers use the parsed head. Requiring the same
  // text when it is written again rules out a difference between the two, such as other spacing.
  if (!rewritten || *rewritten != head_json) return corrupt();
  // Built from the values just read, so a change to the number, head, previous digest or
  // generation gives other bytes and the signature fails.
  auto bytes = seal_signing_bytes(file.seal, head_json);
  if (!bytes) return corrupt();
  if (auto verified = verify_record_signature(verifier, *bytes, signature); !verified) return corrupt();
  if (auto head_ok = verify_price_journal_head(file.seal.sealed_head, verifier); !head_ok) return corrupt();
  return file;
}

// The name goes to openat as it stands, so it should be a plain entry of the folder.
ProfileResult<SegmentFileDigest> digest_archive_file_named(const BoundDirectory& folder, const std::string& name) {
  return digest_named(folder, name);
}

}  // namespace bw
