/*
 * Publishes import files so that an interrupted run can be finished by the next one. publish_file
 * writes a temporary beside the destination, journals an intent that names it by identity, size
 * and digest, then renames it into place and registers it in the ledger. On a rerun the intent and
 * the destination show how far the earlier attempt came, and the work resumes from there. The
 * ledger ties the publications together: it keeps published files open and lets new ones be
 * refused if they share a role or a file identity with what it lists.
 */
#include "profile/migration/import/import_publication.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "core/util/streaming_sha256.h"
#include "platform/files/bound_directory.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/inventory_record.h"
#include "profile/migration/import/import_records.h"
#include "profile/side_records/bounded_json_size.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

constexpr std::size_t kChunkBytes = 65536;

// Digests are compared as plain text further on, so one form is required: 64 characters for 32
// bytes, with upper-case digits refused.
bool lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

struct Digest {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Through the held descriptor with positioned reads: its offset and its
// lock stay as they are.
StorageResult<Digest> hash_bound_file(BoundFile& file, std::uint64_t limit) {
  // Rechecked before and after the reads, so that the digest belongs to a file that was still in
  // its place when the reading ended.
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(file));
  std::vector<std::uint8_t> chunk(kChunkBytes);
  StreamingSha256 hash;
  Digest digest;
  for (;;) {
    ssize_t count = -1;
    do {
      count = ::pread(file.handle(), chunk.data(), chunk.size(), static_cast<off_t>(digest.bytes));
    } while (count < 0 && errno == EINTR);
    if (count < 0) return storage_error(StorageErrorKind::Io);
    if (count == 0) break;
    digest.bytes += static_cast<std::uint64_t>(count);
    // Stops a file that has outgrown its expected size. With a limit of 100000, full reads give
    // 65536 and then 34464 bytes; one byte more makes 100001 and fails. A shorter file passes
    // here, which is why callers also compare digest.bytes.
    if (digest.bytes > limit) return storage_changed();
    hash.update(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(count)));
  }
  auto hex = hash.finish_hex();
  if (!hex) return storage_error(StorageErrorKind::Io);
  digest.sha256 = std::move(*hex);
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(file));
  return digest;
}

StorageStatus copy_verified_bytes(BoundFile& source, std::uint64_t bytes, std::string_view sha256, int out) {
  std::vector<std::uint8_t> chunk(kChunkBytes);
  StreamingSha256 hash;
  std::uint64_t total = 0;
  for (;;) {
    ssize_t count = -1;
    do {
      count = ::pread(source.handle(), chunk.data(), chunk.size(), static_cast<off_t>(total));
    } while (count < 0 && errno == EINTR);
    if (count < 0) return storage_error(StorageErrorKind::Io);
    if (count == 0) break;
    const auto n = static_cast<std::size_t>(count);
    // Tested before the write, so no more than `bytes` bytes reach the output. The subtraction
    // cannot wrap, because total never exceeds bytes.
    if (n > bytes - total) return storage_changed();
    total += n;
    const std::span<const std::uint8_t> piece(chunk.data(), n);
    BW_TRY_STATUS_AS(storage_write_failure, write_all(out, piece));
    hash.update(piece);
  }
  auto hex = hash.finish_hex();
  // A source that ended early is caught by the total, one altered at the same length by the
  // digest. The output already holds the bytes by then, so a failure means it must not be used.
  if (total != bytes || !hex || *hex != sha256) return storage_changed();
  return Ok<StorageError>();
}

// Identity and path must both agree: a replaced file differs in index, a moved one in path.
bool bound_file_matches(const BoundFile& file, const FileBinding& binding) {
  return file.file_index() == binding.file_index && file.volume_serial() == binding.volume_serial &&
         paths_equal_by_components(file.path(), binding.resolved_path);
}

// The intent text of a file, wiped once read.
std::optional<ImportPublishIntent> read_intent_file(BoundFile& file, StorageError& failure) {
  auto bytes = read_bound_file(file, kMaxPublishIntentBytes);
  if (!bytes) {
    // The two failures are kept apart: a file that cannot be read is a Platform error, text that
    // is no valid intent is Changed. `failure` is set just when nothing is returned.
    failure = StorageError{StorageErrorKind::Platform, {}, bytes.error()};
    return std::nullopt;
  }
  auto intent = read_import_publish_intent(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!intent) failure = StorageError{StorageErrorKind::Changed};
  return intent;
}

}  // namespace

// The member names must stay in step with the list in read_import_publish_intent. The text is
// bounded by the same kMaxPublishIntentBytes the reader applies, so an intent written here is not
// too long to read back.
StorageResult<std::string> write_import_publish_intent(const ImportPublishIntent& intent) {
  auto out = BoundedJsonWriter::writing(kMaxPublishIntentBytes);
  out.begin_object()
      .key("schema").u64(intent.schema)
      .key("kind").text(intent.kind)
      .key("role").text(intent.role)
      .key("temporary");
  write_file_binding_json(out, intent.temporary);
  out.key("destination").text(intent.destination)
      .key("bytes").u64(intent.bytes)
      .key("sha256").text(intent.sha256)
      .end_object();
  switch (out.failure()) {
    case BackupJsonFailure::None: return std::move(out.text_written());
    case BackupJsonFailure::Exceeded:
      return Err{backup_limit(5, kMaxPublishIntentBytes + 1, kMaxPublishIntentBytes)};
    case BackupJsonFailure::InvalidText: break;
  }
  return storage_error(StorageErrorKind::Encoding);
}

// Checks form alone: size, strict JSON, the named members and their types. Whether schema, kind,
// role and the rest suit the publication at hand is for read_earlier_intent to decide.
std::optional<ImportPublishIntent> read_import_publish_intent(std::string_view bytes) {
  if (bytes.size() > kMaxPublishIntentBytes || has_bom_or_nul(bytes)) return std::nullopt;
  auto json = parse_strict_json(bytes);
  if (!json || !json->is_object()) return std::nullopt;
  auto members =
      read_record_members(*json, {"schema", "kind", "role", "temporary", "destination", "bytes", "sha256"});
  if (!members) return std::nullopt;
  // The indexes below follow the order of the names in the list above, so a member added in the
  // middle shifts the ones after it.
  const auto& m = *members;
  ImportPublishIntent intent;
  auto schema = read_u32(m[0]);
  auto kind = read_text(m[1]);
  auto role = read_text(m[2]);
  // This member is dereferenced here, unlike the others, so it needs its own null test.
  auto temporary = m[3] != nullptr ? file_binding_from_json(*m[3]) : std::nullopt;
  auto destination = read_text(m[4]);
  auto size = read_u64(m[5]);
  auto sha = read_text(m[6]);
  if (!schema || !kind || !role || !temporary || !destination || !size || !sha) return std::nullopt;
  intent.schema = *schema;
  intent.kind = std::move(*kind);
  intent.role = std::move(*role);
  intent.temporary = std::move(*temporary);
  intent.destination = std::move(*destination);
  intent.bytes = *size;
  intent.sha256 = std::move(*sha);
  return intent;
}

// Looks at file index and volume, not at paths, so another hard link to a listed file is found
// too.
bool ledger_contains_identity(const PublicationLedger& ledger, std::uint64_t file_index, std::uint32_t volume_serial) {
  const auto same = [&](const auto& item) { return item.file_index == file_index && item.volume_serial == volume_serial; };
  return std::any_of(ledger.sources.begin(), ledger.sources.end(), same) ||
         std::any_of(ledger.targets.begin(), ledger.targets.end(), same);
}

// Takes over the open file, and with it the hold that later checks go through. A role can be
// registered once per ledger, and a file that is already a source or a target is refused.
StorageStatus register_published_target(PublicationLedger& ledger, std::string_view role, BoundFile file) {
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(file));
  if (!is_import_role(role)) return storage_changed();
  for (const auto& target : ledger.targets) {
    if (target.role == role) return storage_changed();
  }
  if (ledger_contains_identity(ledger, file.file_index(), file.volume_serial())) return storage_changed();
  // The two lists grow together, so that an index names the same file in both. The path and
  // identity are copied before the file is moved away.
  ledger.targets.push_back({std::string(role), file.path(), file.file_index(), file.volume_serial()});
  ledger.open_targets.push_back(std::move(file));
  return Ok<StorageError>();
}

// Run after each registration over the whole ledger, so a target published earlier that has since
// been moved or replaced stops the current publication as well.
StorageStatus verify_published_targets(PublicationLedger& ledger) {
  // Equal lengths are what allows the shared index below.
  if (ledger.targets.size() != ledger.open_targets.size()) return storage_changed();
  for (std::size_t i = 0; i < ledger.targets.size(); ++i) {
    auto& handle = ledger.open_targets[i];
    const auto& target = ledger.targets[i];
    BW_TRY_STATUS_AS(storage_error, recheck_bound_file(handle));
    if (handle.file_index() != target.file_index || handle.volume_serial() != target.volume_serial ||
        !paths_equal_by_components(handle.path(), target.path)) {
      return storage_changed();
    }
    for (const auto& source : ledger.sources) {
      if (source.file_index == target.file_index && source.volume_serial == target.volume_serial)
        return storage_changed();
    }
    // Compares with earlier entries only, which covers each pair once: for three targets, 1 with
    // 0, then 2 with 0 and 1.
    for (std::size_t j = 0; j < i; ++j) {
      if (ledger.targets[j].file_index == target.file_index && ledger.targets[j].volume_serial == target.volume_serial) {
        return storage_changed();
      }
    }
  }
  return Ok<StorageError>();
}

namespace {

// What one publication works from; without a source it publishes an empty
// file.
struct Publication {
  // Not owned; null means an empty file is published.
  BoundFile* source = nullptr;
  std::string target;
  std::uint64_t bytes = 0;
  // A view, like the role below it: the caller's text must outlive the publication.
  std::string_view sha256;
  std::string_view role;
  PublicationLedger& ledger;

  StorageStatus recheck_source() const {
    if (source == nullptr) return Ok<StorageError>();
    BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*source));
    return Ok<StorageError>();
  }
};

// The intent journaled for the publication, and its file held open.
struct JournaledIntent {
  // Both members are empty when nothing was journaled. Otherwise the file stays open through the
  // publication, so that it can be rechecked around the rename.
  std::optional<BoundFile> file;
  std::optional<ImportPublishIntent> intent;
};

// The journaled intent of an earlier attempt, if any; it must describe
// this same publication.
StorageResult<JournaledIntent> read_earlier_intent(const Publication& publication, const std::string& intent_path) {
  JournaledIntent earlier;
  if (auto opened = open_file_exclusive_read(intent_path); opened) {
    earlier.file = std::move(*opened);
    StorageError failure;
    earlier.intent = read_intent_file(*earlier.file, failure);
    if (!earlier.intent) return Err{failure};
    const ImportPublishIntent& intent = *earlier.intent;
    // The temporary's binding is not judged here, since its path depends on how far the attempt
    // came. It is compared later, by reopen_journaled_temporary or register_earlier_publication.
    if (intent.schema != 1 || intent.kind != kPublishIntentKind || intent.role != publication.role ||
        !paths_equal_by_components(intent.destination, publication.target) || intent.bytes != publication.bytes ||
        intent.sha256 != publication.sha256) {
      return storage_changed();
    }
  } else if (opened.error() != PlatformError::NotFound) {
    return storage_error(opened.error());
  }
  return earlier;
}

// An existing destination may never be one of the sources or targets.
StorageStatus check_existing_destination(const Publication& publication) {
  // The probe goes out of scope with this if statement, before publish_file opens the same path
  // for exclusive reading.
  if (auto probe = open_file_shared_read(publication.target); probe) {
    BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*probe));
    if (ledger_contains_identity(publication.ledger, probe->file_index(), probe->volume_serial()))
      return storage_changed();
  } else if (probe.error() != PlatformError::NotFound) {
    return storage_error(probe.error());
  }
  return Ok<StorageError>();
}

// A destination already in place from an earlier attempt: it must be the
// file the intent journaled, now under the destination's name.
StorageStatus register_earlier_publication(const Publication& publication, BoundFile existing,
                                           JournaledIntent& journaled, BoundDirectory& folder) {
  // Without an intent nothing shows that the import put this file here, so it is not taken over,
  // even if its bytes would match.
  if (!journaled.intent) return storage_changed();
  BW_TRY(auto digest, hash_bound_file(existing, publication.bytes));
  if (digest.bytes != publication.bytes || digest.sha256 != publication.sha256 ||
      existing.file_index() != journaled.intent->temporary.file_index ||
      existing.volume_serial() != journaled.intent->temporary.volume_serial ||
      !paths_equal_by_components(existing.path(), publication.target)) {
    return storage_changed();
  }
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*journaled.file));
  BW_TRY_STATUS(register_published_target(publication.ledger, publication.role, std::move(existing)));
  BW_TRY_STATUS(verify_published_targets(publication.ledger));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(folder));
  return publication.recheck_source();
}

// A new temporary file at `path` holding the source's bytes (none without
// a source), flushed and closed.
StorageStatus write_temporary_file(const Publication& publication, const std::string& path) {
  int raw = -1;
  do {
    // O_EXCL makes an existing entry an error, symbolic links included, so the bytes go into a
    // file created by this call. Mode 0600 leaves it to the owner alone.
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return storage_write_failure(errno);
  UniqueFd out(raw);
  if (publication.source != nullptr) {
    BW_TRY_STATUS(copy_verified_bytes(*publication.source, publication.bytes, publication.sha256, out.get()));
  }
  // Flushed before the intent and the rename that rely on it, and a failed close counts as a
  // failed write.
  BW_TRY_STATUS_AS(storage_write_failure, flush_handle(out.get()));
  if (!out.close()) return storage_write_failure(errno);
  return Ok<StorageError>();
}

// A fresh attempt: the temporary written beside the destination, then the
// intent naming it journaled and read back. Answers the temporary, held.
StorageResult<BoundFile> start_fresh_publication(const Publication& publication, const BoundDirectory& folder,
                                                 const std::string& name, const std::string& intent_path,
                                                 JournaledIntent& journaled, RandomSource& random) {
  // Sixteen random bytes give 32 hex digits in the name. A rerun that finds no intent draws new
  // ones, so a temporary left behind does not collide with O_EXCL.
  std::array<std::uint8_t, 16> nonce{};
  if (!random.fill(nonce)) return storage_error(StorageErrorKind::Io);
  // Placed in the destination's own folder, so that the later rename stays within one directory.
  auto temporary_path = join_child_name(folder.final_path(), ".brackenway-import-" + std::string(publication.role) +
                                                                 "-" + to_lower_hex(nonce) + "-" + name + ".tmp");
  if (!temporary_path) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY_STATUS(write_temporary_file(publication, *temporary_path));
  fault_point("publish.temporary_made");
  BW_TRY_AS(storage_error, auto reopened, open_file_for_update(*temporary_path));
  // Hashes the file as reopened, so the intent describes what can be read back and not just what
  // was written.
  BW_TRY(auto digest, hash_bound_file(reopened, publication.bytes));
  if (digest.bytes != publication.bytes || digest.sha256 != publication.sha256 ||
      ledger_contains_identity(publication.ledger, reopened.file_index(), reopened.volume_serial())) {
    return storage_changed();
  }
  // The binding can be taken only now that the file exists. Its index and volume are what lets a
  // rerun recognise this file, under the temporary name or the final one.
  const ImportPublishIntent fresh{1,
                                  std::string(kPublishIntentKind),
                                  std::string(publication.role),
                                  file_binding_of(reopened),
                                  publication.target,
                                  publication.bytes,
                                  std::string(publication.sha256)};
  BW_TRY(auto text, write_import_publish_intent(fresh));
  BW_TRY_AS(storage_error, auto written, write_new_file_verified(intent_path, bytes_of(text)));
  BW_TRY_AS(storage_error, auto read_back, read_bound_file(written, kMaxPublishIntentBytes));
  // A rerun depends on this text, so the rename is not reached unless the journal reads back byte
  // for byte.
  if (std::string_view(reinterpret_cast<const char*>(read_back.data()), read_back.size()) != text)
    return storage_changed();
  journaled.file = std::move(written);
  journaled.intent = fresh;
  BoundFile temporary = std::move(reopened);
  fault_point("publish.intent_written");
  return temporary;
}

// The temporary the intent names, opened again after an interrupted attempt.
StorageResult<BoundFile> reopen_journaled_temporary(const ImportPublishIntent& intent) {
  BW_TRY_AS(storage_error, auto reopened, open_file_for_update(intent.temporary.resolved_path));
  // This settles identity and path alone; the contents are hashed in move_into_place, which
  // handles fresh and reopened temporaries alike.
  if (!bound_file_matches(reopened, intent.temporary)) return storage_changed();
  return reopened;
}

// The temporary checked once more, then renamed into place and registered.
StorageStatus move_into_place(const Publication& publication, BoundFile temporary, JournaledIntent& journaled,
                              BoundDirectory& folder, const std::string& name) {
  // For a reopened temporary this is the first look at its contents in this run.
  BW_TRY(auto digest, hash_bound_file(temporary, publication.bytes));
  if (digest.bytes != publication.bytes || digest.sha256 != publication.sha256 ||
      ledger_contains_identity(publication.ledger, temporary.file_index(), temporary.volume_serial()) ||
      !journaled.file) {
    return storage_changed();
  }
  // The intent must still be in place just before the rename: a destination without one would be
  // refused by register_earlier_publication on the next run.
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*journaled.file));
  BW_TRY_STATUS_AS(storage_error, rename_bound_file(temporary, folder, name));
  // The held file carries its new path after the rename, which must be the requested destination
  // and not merely some place in the bound folder.
  if (!paths_equal_by_components(temporary.path(), publication.target)) return storage_changed();
  fault_point("publish.renamed");
  BW_TRY_STATUS(register_published_target(publication.ledger, publication.role, std::move(temporary)));
  BW_TRY_STATUS(verify_published_targets(publication.ledger));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*journaled.file));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(folder));
  // The source is checked last, so a source that changed during the publication fails the call
  // although the file is already in place and registered.
  return publication.recheck_source();
}

// The one protocol: an earlier attempt's intent is read first, so that a
// publication interrupted at any point finishes on the next run.
StorageStatus publish_file(BoundFile* source, std::string_view destination, std::uint64_t bytes,
                           std::string_view sha256, std::string_view role, PublicationLedger& ledger,
                           RandomSource& random) {
  // Refused before a file is opened or made.
  if (bytes > kMaxPublishedFileBytes || !lower_hex_digest(sha256)) return storage_error(StorageErrorKind::InvalidRequest);
  const Publication publication{source, std::string(destination), bytes, sha256, role, ledger};
  BW_TRY_STATUS(publication.recheck_source());
  const std::optional<std::string> intent_name = import_publish_intent_name(role);
  if (!intent_name) return storage_error(StorageErrorKind::InvalidRequest);
  const std::string& target = publication.target;
  const auto folder_path = parent_path(target);
  const auto name = last_path_name(target);
  if (!folder_path || !name) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY_AS(storage_error, auto folder, bind_directory_path(*folder_path));

  auto intent_path = join_child_name(ledger.journals_folder, *intent_name);
  if (!intent_path) return storage_error(StorageErrorKind::InvalidRequest);
  // Read before the destination is touched, since a file found there can be accepted only against
  // its intent.
  BW_TRY(auto journaled, read_earlier_intent(publication, *intent_path));
  BW_TRY_STATUS(check_existing_destination(publication));

  // Published already, journaled, or fresh.
  auto existing = open_file_exclusive_read(target);
  // Three states are possible. If the run stopped before the intent, a new temporary is made; if
  // after the intent, the journaled temporary is reopened; if after the rename, the destination
  // exists and is registered as it stands.
  if (existing) return register_earlier_publication(publication, std::move(*existing), journaled, folder);
  if (existing.error() != PlatformError::NotFound) return storage_error(existing.error());
  // Applies to names about to be created; a destination already in place has been dealt with
  // above.
  if (!std::all_of(name->begin(), name->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  BW_TRY(auto temporary, journaled.intent
                             ? reopen_journaled_temporary(*journaled.intent)
                             : start_fresh_publication(publication, folder, *name, *intent_path, journaled, random));
  return move_into_place(publication, std::move(temporary), journaled, folder, *name);
}

}  // namespace

StorageStatus publish_import_file(BoundFile& source, std::string_view destination, std::uint64_t bytes,
                                  std::string_view sha256, std::string_view role, PublicationLedger& ledger,
                                  RandomSource& random) {
  return publish_file(&source, destination, bytes, sha256, role, ledger, random);
}

// Goes through the same protocol with size 0: the temporary is created and left empty, and its
// hash must equal the digest of no bytes passed here. An interrupted empty publication is
// therefore resumed like the others.
StorageStatus publish_empty_import_file(std::string_view destination, std::string_view role,
                                        PublicationLedger& ledger, RandomSource& random) {
  return publish_file(nullptr, destination, 0, sha256_hex(""), role, ledger, random);
}

}  // namespace bw
