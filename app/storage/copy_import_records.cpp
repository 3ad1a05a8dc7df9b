/*
 * Writes and reads back the JSON records from which an interrupted import finds its place: one
 * source record and one record per migration attempt, in the journals folder. Writers encode a
 * record and create it exclusively. When the name is taken, the source record is judged against
 * this import, while a candidate moves on to a new id. The resume search puts the candidates it
 * finds through the same matcher, then looks for the cutover journal in the attempt's output
 * folder.
 */
#include "app/storage/copy_import_records.h"

#include <array>
#include <utility>

#include "app/storage/path_texts.h"
#include "app/storage/layout_records.h"
#include "app/storage/storage_paths.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/util/hex.h"
#include "core/util/secret_bytes.h"
#include "core/util/utf8.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

// The number must have been parsed as an unsigned integer, so a schema of -1, 1.0 or "1" is
// refused before the value is compared.
bool is_schema_one(const Json& object) {
  const Json* value = find_member(object, "schema");
  return value != nullptr && value->is_number_unsigned() && value->get<std::uint64_t>() == 1;
}

bool text_equals(const Json& object, std::string_view name, std::string_view expected) {
  const std::string* text = text_member(object, name);
  return text != nullptr && *text == expected;
}

bool source_equals(const Json& object, const FileBinding& expected) {
  const Json* value = find_member(object, "source");
  if (value == nullptr) return false;
  auto binding = file_binding_from_json(*value);
  return binding && same_import_binding(*binding, expected);
}

MigrationResult<std::string> record_path(std::string_view folder, std::string_view name) {
  auto path = join_child_name(folder, name);
  if (!path) return migration_error(MigrationErrorKind::InvalidRequest);
  return std::move(path).value();
}

enum class Created : std::uint8_t { Written, Exists };

// Exclusive create with the platform's own read-back, then one more read
// that must give the same bytes.
MigrationResult<Created> create_record(std::string_view path, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto written = write_new_file_verified(path, std::span(data, bytes.size()));
  if (!written) {
    // Only a taken name becomes Exists. Other platform failures, such as a full disk, go out as
    // errors, so that no caller mistakes them for an earlier run's record.
    if (written.error() == PlatformError::AlreadyExists) return Created::Exists;
    return migration_platform_error(written.error());
  }
  BW_TRY_AS(migration_platform_error, auto back, read_bound_file(*written, kStorageRecordLimit));
  const std::string_view read(reinterpret_cast<const char*>(back.data()), back.size());
  if (read != bytes) return migration_error(MigrationErrorKind::RecordMismatch);
  return Created::Written;
}

// The folder follows from the backups folder and the attempt id alone, so the writer, the matcher
// and the resume search arrive at the same path for one attempt.
MigrationResult<std::string> candidate_output(const ImportContext& context, std::string_view attempt) {
  return record_path(context.backups_folder, std::string(kImportCandidateFolderPrefix) + std::string(attempt));
}

// The sizes are compared first because size() is unsigned: with a 3-byte text and a 5-byte suffix
// the subtraction would wrap round and substr would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The candidate record in `path` against this import; RecordMismatch on
// any difference.
MigrationStatus check_candidate(const ImportContext& context, std::string_view fingerprint, std::string_view path,
                                std::string_view attempt) {
  BW_TRY(auto record, read_json_file_bounded(path));
  if (!import_candidate_record_matches(record, context, fingerprint, attempt)) {
    return migration_error(MigrationErrorKind::RecordMismatch);
  }
  return Ok<MigrationError>();
}

}  // namespace

// Five members are checked by name and the size is fixed at 5, so an extra member is refused as
// surely as a missing one.
bool import_source_record_matches(const Json& object, const ImportContext& context, std::string_view fingerprint) {
  return object.is_object() && object.size() == 5 && is_schema_one(object) &&
         text_equals(object, "kind", kImportSourceKind) && text_equals(object, "storage_id", context.storage_id) &&
         source_equals(object, context.source) && text_equals(object, "source_fingerprint", fingerprint);
}

// The resume search takes the attempt from the file name, so a record renamed to another id no
// longer matches its own attempt member.
bool import_candidate_record_matches(const Json& object, const ImportContext& context, std::string_view fingerprint,
                                     std::string_view attempt) {
  if (!object.is_object() || object.size() != 8 || !is_schema_one(object) ||
      !text_equals(object, "kind", kImportCandidateKind) || !text_equals(object, "storage_id", context.storage_id) ||
      !text_equals(object, "attempt", attempt) || !text_equals(object, "source_fingerprint", fingerprint) ||
      !source_equals(object, context.source)) {
    return false;
  }
  // The output folder is worked out again from the attempt, not taken from the record. Both
  // folders are compared by path components, where the ids and the fingerprint must be equal byte
  // for byte.
  auto output = candidate_output(context, attempt);
  const std::string* target = text_member(object, "target_profile");
  const std::string* named_output = text_member(object, "output");
  return output && target != nullptr && paths_equal_by_components(*target, context.profile_folder) &&
         named_output != nullptr && paths_equal_by_components(*named_output, *output);
}

MigrationResult<std::string> make_random_hex_id(RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  if (!random.fill(bytes)) return migration_error(MigrationErrorKind::System);
  return to_lower_hex(bytes);
}

MigrationResult<Json> read_json_file_bounded(std::string_view path) {
  BW_TRY_AS(migration_platform_error, auto file, open_file_exclusive_read(path));
  BW_TRY_AS(migration_platform_error, auto bytes, read_bound_file(file, kStorageRecordLimit));
  auto parsed = parse_strict_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return migration_error(MigrationErrorKind::RecordMismatch);
  return std::move(*parsed);
}

bool same_import_binding(const FileBinding& a, const FileBinding& b) {
  return a.volume_serial == b.volume_serial && a.file_index == b.file_index &&
         compare_path_texts(a.resolved_path, b.resolved_path);
}

// A member added here must also be added to import_source_record_matches and to its count of 5, or
// the next run would refuse the record.
std::optional<std::string> encode_import_source(const ImportContext& context, std::string_view fingerprint) {
  auto source = file_binding_to_json(context.source);
  if (!source) return std::nullopt;
  Json record = Json::object();
  record["kind"] = std::string(kImportSourceKind);
  record["schema"] = 1;
  record["source"] = std::move(*source);
  record["source_fingerprint"] = std::string(fingerprint);
  record["storage_id"] = context.storage_id;
  return encode_storage_record(record);
}

std::optional<std::string> encode_import_candidate(const ImportContext& context, std::string_view fingerprint,
                                                   std::string_view attempt, std::string_view output) {
  auto source = file_binding_to_json(context.source);
  // The folders are stored as text: a path that is not valid UTF-8 has no
  // text form and is refused as an encoding failure.
  if (!source || !is_valid_utf8(output) || !is_valid_utf8(context.profile_folder)) return std::nullopt;
  Json record = Json::object();
  record["attempt"] = std::string(attempt);
  record["kind"] = std::string(kImportCandidateKind);
  record["output"] = std::string(output);
  record["schema"] = 1;
  record["source"] = std::move(*source);
  record["source_fingerprint"] = std::string(fingerprint);
  record["storage_id"] = context.storage_id;
  record["target_profile"] = context.profile_folder;
  return encode_storage_record(record);
}

// The create is tried first and the file read only when the name is taken, so no other run can
// slip in between a test and the write. An existing record is judged by its members, not its
// bytes.
MigrationStatus write_import_source(const ImportContext& context, std::string_view fingerprint) {
  auto bytes = encode_import_source(context, fingerprint);
  if (!bytes) return migration_error(MigrationErrorKind::Encoding);
  BW_TRY(auto path, record_path(context.journals_folder, kImportSourceRecordName));
  BW_TRY(auto created, create_record(path, *bytes));
  if (created == Created::Written) return Ok<MigrationError>();

  BW_TRY(auto existing, read_json_file_bounded(path));
  if (!import_source_record_matches(existing, context, fingerprint)) {
    return migration_error(MigrationErrorKind::RecordMismatch);
  }
  return Ok<MigrationError>();
}

// The record is not matched against this import, so a caller can see a fingerprint that differs
// from its own. A file that does not parse is still an error; one that parses to something other
// than an object gives none.
MigrationResult<std::optional<std::string>> recorded_import_source_fingerprint(const ImportContext& context) {
  using Recorded = std::optional<std::string>;
  BW_TRY(auto path, record_path(context.journals_folder, kImportSourceRecordName));
  auto exists = probe_path_exists(path);
  if (!exists) return migration_error(MigrationErrorKind::System);
  if (!*exists) return Recorded{};
  BW_TRY(auto existing, read_json_file_bounded(path));
  const std::string* fingerprint = existing.is_object() ? text_member(existing, "source_fingerprint") : nullptr;
  if (fingerprint == nullptr) return Recorded{};
  return Recorded{*fingerprint};
}

MigrationResult<RecoveryPlan> write_import_candidate(const ImportContext& context, std::string_view fingerprint,
                                                     RandomSource& random) {
  for (int attempt_number = 0; attempt_number < kCandidateAttempts; ++attempt_number) {
    BW_TRY(auto attempt, make_random_hex_id(random));
    BW_TRY(auto output, candidate_output(context, attempt));
    BW_TRY(auto path, record_path(context.journals_folder,
                                  std::string(kImportCandidatePrefix) + attempt + std::string(kImportCandidateSuffix)));
    auto bytes = encode_import_candidate(context, fingerprint, attempt, output);
    if (!bytes) return migration_error(MigrationErrorKind::Encoding);
    BW_TRY(auto created, create_record(path, *bytes));
    // A taken name costs one of the 4 tries and a new id is drawn; other failures end the loop at
    // once. The output folder is named in the plan but not created here.
    if (created == Created::Written) return RecoveryPlan{std::move(attempt), std::move(output)};
  }
  return migration_error(MigrationErrorKind::RecordMismatch);
}

MigrationResult<std::vector<RecoveryPlan>> find_resumable_import_candidate(const ImportContext& context,
                                                                           std::string_view fingerprint) {
  BW_TRY_AS(migration_platform_error, auto journals, bind_directory_path(context.journals_folder));
  auto handle = open_directory_no_follow(journals.final_path());
  if (!handle) return migration_error(MigrationErrorKind::System);
  // The folder was bound first and then opened again for listing. Comparing file index and volume
  // serial shows that both mean one folder; a swap in between is reported as Changed.
  if (handle->file_index != journals.file_index() || handle->volume_serial != journals.volume_serial()) {
    return migration_platform_error(PlatformError::Changed);
  }
  auto entries = list_directory_entries(*handle);
  if (!entries) return migration_error(MigrationErrorKind::System);

  std::vector<RecoveryPlan> resumable;
  for (const std::string& name : *entries) {
    // 30 is the prefix (25) plus the suffix (5), so the length worked out below cannot wrap round.
    // Other names, the source record's among them, are passed over.
    if (!is_valid_utf8(name) || name.size() < 30 || !name.starts_with(kImportCandidatePrefix) ||
        !ends_with(name, kImportCandidateSuffix)) {
      continue;
    }
    // A full name has 62 bytes: 25 of prefix, 32 of id and 5 of suffix, so substr(25, 32) gives
    // the id.
    const std::string_view attempt = std::string_view(name).substr(
        kImportCandidatePrefix.size(), name.size() - kImportCandidatePrefix.size() - kImportCandidateSuffix.size());
    // A foreign file under the candidate prefix stops the import.
    if (!is_storage_id(attempt)) return migration_error(MigrationErrorKind::RecordMismatch);
    BW_TRY(auto path, record_path(journals.final_path(), name));
    // The record is checked before its cutover is looked for, so a candidate of another import
    // stops the search even if its cutover never began.
    BW_TRY_STATUS(check_candidate(context, fingerprint, path, attempt));
    BW_TRY(auto output, candidate_output(context, attempt));
    auto intent = join_child_name(output, kCutoverIntentName);
    if (!intent) return migration_error(MigrationErrorKind::System);
    auto started = probe_path_exists(*intent);
    if (!started) return migration_error(MigrationErrorKind::System);
    // A candidate whose cutover never started is left as it is.
    if (*started) resumable.push_back(RecoveryPlan{std::string(attempt), std::move(output)});
  }
  // The folder is checked once more after the last read: had it been replaced during the loop, the
  // list could mix the contents of two folders.
  BW_TRY_STATUS_AS(migration_platform_error, recheck_bound_directory(journals));
  // With two started cutovers nothing here tells which one to continue, so neither is chosen.
  if (resumable.size() > 1) return migration_error(MigrationErrorKind::RecordMismatch);
  return resumable;
}

}  // namespace bw
