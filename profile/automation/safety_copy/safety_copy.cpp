#include "profile/automation/safety_copy/safety_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "core/util/sha.h"
#include "core/util/utf8.h"
#include "platform/files/unique_fd.h"
#include "platform/paths/errno_kind.h"
#include "platform/paths/path_rules.h"
#include "profile/automation/safety_copy/safety_copy_manifest.h"
#include "profile/sqlite/sqlite_backup.h"
#include "profile/store/files/made_entries.h"
#include "profile/store/database/customer_database.h"
#include "profile/store/schema/native_schema.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {
namespace {

constexpr std::string_view kFolderPrefix = "automation-terminal-index-";
constexpr std::string_view kFolderVersion = "-v1-";

// The main database's file as SQLite names it, or nothing when it has none
// that is valid UTF-8.
ProfileResult<std::optional<std::string>> main_database_file(SqliteConnection& db) {
  BW_TRY(auto use, db.statement("PRAGMA database_list"));
  for (;;) {
    BW_TRY(auto row, use.step());
    if (!row) return std::optional<std::string>{};
    if (use.column_kind(1) != StatementUse::ColumnKind::Text) continue;
    BW_TRY(auto name, use.raw_bytes_column(1));
    if (std::string_view(reinterpret_cast<const char*>(name.data()), name.size()) != "main") continue;
    if (use.column_kind(2) != StatementUse::ColumnKind::Text) return std::optional<std::string>{};
    BW_TRY(auto file, use.raw_bytes_column(2));
    std::string text(reinterpret_cast<const char*>(file.data()), file.size());
    if (text.empty() || !is_valid_utf8(text)) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text));
  }
}

ProfileStatus create_copy_folder(std::string_view folder) {
  const std::string path(folder);
  const auto parent = parent_path(path);
  if (!is_safe_absolute_path(path) || !parent) return profile_error(ProfileErrorKind::Backup);
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno_means_no_space(errno)) return write_failure(errno);
    return profile_error(ProfileErrorKind::Backup);
  }
  // The folder's entry is flushed like the files' entries are; a folder
  // whose entry cannot be made durable goes again.
  const auto made = note_made_entry(path);
  auto flushed = flush_folder(*parent);
  if (!made || !flushed) {
    if (made) (void)remove_made_folder(*made);
    if (!flushed && flushed.error().kind == ProfileErrorKind::DiskFull) return flushed;
    return profile_error(ProfileErrorKind::Backup);
  }
  return Ok<ProfileError>();
}

// The online backup of the source's main database onto the empty copy file,
// 128 pages a step, without pauses, within the deadline.
ProfileStatus copy_database(SqliteConnection& source, const std::string& copy_path, const Clock& clock) {
  if (!is_valid_utf8(copy_path)) return profile_error(ProfileErrorKind::Database);
  BW_TRY(auto opened, SqliteConnection::open(copy_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX));
  SqliteConnection copy = std::move(opened);
  BW_TRY_STATUS(copy.execute("PRAGMA main.synchronous=FULL"));

  BW_TRY(auto backup, SqliteBackup::start(copy, source));

  const MonoInstant deadline = clock.monotonic() + kSafetyCopyDeadline;
  for (;;) {
    if (clock.monotonic() >= deadline) return profile_error(ProfileErrorKind::Backup);
    auto done = backup.step(kSafetyCopyPagesPerStep);
    // A source another process holds is a failed copy, not a profile in use.
    if (!done && done.error().kind == ProfileErrorKind::InUse) return profile_error(ProfileErrorKind::Backup);
    if (!done) return Err{done.error()};
    if (*done) break;
  }
  return backup.finish();
}

// The copy checked on a read-only connection of its own: sound, holding the
// source's profile and giving the source's index answer.
ProfileStatus check_copy(const std::string& copy_path, const VerifiedProfileLoad& load,
                         const ProfileImage& source_profile, bool index_present) {
  BW_TRY(auto opened, SqliteConnection::open(copy_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX));
  SqliteConnection copy = std::move(opened);
  BW_TRY(auto quick, read_quick_check(copy));
  if (!quick || *quick != "ok") return profile_error(ProfileErrorKind::Backup);
  BW_TRY(auto copied, load(copy));
  if (!(copied == source_profile)) return profile_error(ProfileErrorKind::Backup);
  BW_TRY(auto copied_index, ensure_history_terminal_order_index(copy));
  if (copied_index != index_present) return profile_error(ProfileErrorKind::Backup);
  if (!copy.close_checked()) return profile_error(ProfileErrorKind::Backup);
  return Ok<ProfileError>();
}

// The copy is its own file, never the open source, so opening and closing
// it here leaves the source's locks alone.
ProfileStatus flush_file(const std::string& path) {
  const int raw = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) return profile_error(ProfileErrorKind::Io);
  UniqueFd file(raw);
  if (::fsync(file.get()) != 0 || !file.close()) return write_failure(errno);
  return Ok<ProfileError>();
}

// The copy and its manifest written into the new folder.
ProfileStatus fill_copy_folder(SqliteConnection& source, const VerifiedProfileLoad& load, std::string_view folder,
                               const Clock& clock, const ProfileImage& source_profile, bool index_present);

}  // namespace

ProfileResult<std::string> safety_copy_folder(SqliteConnection& source, std::string_view label,
                                              std::uint64_t stamp) {
  if (stamp < 1 || (label != kSafetyCopyInstallLabel && label != kSafetyCopyRollbackLabel)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  BW_TRY(auto file, main_database_file(source));
  if (!file) return profile_error(ProfileErrorKind::Unsupported);
  const auto name = last_path_name(*file);
  const auto parent = parent_path(*file);
  if (!name || *name != kCustomerDatabaseName || !parent) return profile_error(ProfileErrorKind::Unsupported);
  std::string folder_name(kFolderPrefix);
  folder_name.append(label).append(kFolderVersion).append(std::to_string(stamp));
  auto folder = join_child_name(*parent, folder_name);
  if (!folder) return profile_error(ProfileErrorKind::Unsupported);
  return std::move(*folder);
}

ProfileStatus write_safety_copy(SqliteConnection& source, const VerifiedProfileLoad& load,
                                std::string_view folder, const Clock& clock) {
  BW_TRY(auto source_profile, load(source));
  BW_TRY(auto index_present, ensure_history_terminal_order_index(source));

  BW_TRY_STATUS(create_copy_folder(folder));
  // The folder was made new and private here: a copy that fails goes with
  // it, so that a refused copy leaves nothing and the next try (with a new
  // stamp) finds the room the owner freed.
  const auto made = note_made_entry(folder);
  auto written = fill_copy_folder(source, load, folder, clock, source_profile, index_present);
  if (!written && made) (void)remove_made_folder(*made);
  return written;
}

namespace {

ProfileStatus fill_copy_folder(SqliteConnection& source, const VerifiedProfileLoad& load, std::string_view folder,
                               const Clock& clock, const ProfileImage& source_profile, bool index_present) {
  auto copy_path = join_child_name(folder, kCustomerDatabaseName);
  if (!copy_path) return profile_error(ProfileErrorKind::Io);
  BW_TRY_STATUS(write_new_file_durably(*copy_path, {}));

  BW_TRY_STATUS(copy_database(source, *copy_path, clock));
  BW_TRY_STATUS(check_copy(*copy_path, load, source_profile, index_present));
  BW_TRY_STATUS(flush_file(*copy_path));

  BW_TRY(auto digest, hash_file_sha256(*copy_path));
  BW_TRY(auto manifest, encode_safety_copy_manifest({std::move(digest), index_present, source_profile.generation}));
  auto manifest_path = join_child_name(folder, kSafetyCopyManifestName);
  if (!manifest_path) return profile_error(ProfileErrorKind::Io);
  return write_new_file_durably(*manifest_path, bytes_of(manifest));
}

}  // namespace

}  // namespace bw
