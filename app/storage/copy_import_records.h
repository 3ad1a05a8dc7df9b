#pragma once
// The record files a verified copy import leaves in `journals`, one for each
// step, so that an interrupted import resumes from what it finds and never
// repeats a step blindly: the source record with the snapshot's fingerprint
// and one candidate record per migration attempt. Every record is created
// once and read back; an existing record that differs from what this run
// would write stops the import, and nothing is overwritten.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/migration_driver.h"
#include "app/storage/migration_error.h"
#include "core/json/json.h"
#include "core/util/random.h"
#include "platform/files/file_binding.h"

namespace bw {

inline constexpr std::string_view kImportSourceRecordName = "profile-import-source.json";
inline constexpr std::string_view kImportCandidatePrefix = "profile-import-candidate-";
inline constexpr std::string_view kImportCandidateSuffix = ".json";
inline constexpr std::string_view kImportSnapshotPrefix = "brackenway-import-source-";
inline constexpr std::string_view kImportCandidateFolderPrefix = "brackenway-import-candidate-";
inline constexpr std::string_view kImportSourceKind = "legacy_copy_import_source";
inline constexpr std::string_view kImportCandidateKind = "legacy_copy_import_candidate";
inline constexpr int kCandidateAttempts = 4;

// What the record writers need, all taken from the admitted layout and its
// import record.
struct ImportContext {
  std::string profile_folder;
  std::string nonce_store_path;
  std::string backups_folder;
  std::string journals_folder;
  std::string storage_id;
  FileBinding source;  // the earlier location folder
};

// 32 lowercase hexadecimal digits from 16 random bytes; System when the
// source fails.
MigrationResult<std::string> make_random_hex_id(RandomSource& random);

// One JSON document of at most 16384 bytes from a file opened for reading
// with other writers refused: Platform when it cannot be opened or read,
// RecordMismatch when it is not JSON. The buffer is wiped.
MigrationResult<Json> read_json_file_bounded(std::string_view path);

// Same volume serial and file index, and resolved paths equal as path texts.
bool same_import_binding(const FileBinding& a, const FileBinding& b);

// The acceptance rules of an existing record: every member present once,
// nothing more, each equal to what this import would write.
bool import_source_record_matches(const Json& record, const ImportContext& context, std::string_view fingerprint);
bool import_candidate_record_matches(const Json& record, const ImportContext& context, std::string_view fingerprint,
                                     std::string_view attempt);

// The encoded records; nothing when a path cannot be written as text.
std::optional<std::string> encode_import_source(const ImportContext& context, std::string_view fingerprint);
std::optional<std::string> encode_import_candidate(const ImportContext& context, std::string_view fingerprint,
                                                   std::string_view attempt, std::string_view output);

// Creates the source record, or accepts an existing one only when it holds
// exactly this import's storage id, source and fingerprint (RecordMismatch
// otherwise: a snapshot taken again with another fingerprint stops here).
MigrationStatus write_import_source(const ImportContext& context, std::string_view fingerprint);

// The fingerprint an existing source record holds; none without a record
// or without a text fingerprint in it (write_import_source judges the rest).
MigrationResult<std::optional<std::string>> recorded_import_source_fingerprint(const ImportContext& context);

// A new candidate record under a new attempt id, at most four ids tried
// when a record of that name exists (RecordMismatch after the fourth); the
// plan names the attempt and its output folder.
MigrationResult<RecoveryPlan> write_import_candidate(const ImportContext& context, std::string_view fingerprint,
                                                     RandomSource& random);

// The candidates whose cutover had started (their output folder holds the
// cutover journal), at most one. A file with the candidate prefix and
// suffix whose id is not 32 lowercase hexadecimal digits, a candidate that
// differs from this import, or two resumable candidates: RecordMismatch.
MigrationResult<std::vector<RecoveryPlan>> find_resumable_import_candidate(const ImportContext& context,
                                                                           std::string_view fingerprint);

}  // namespace bw
