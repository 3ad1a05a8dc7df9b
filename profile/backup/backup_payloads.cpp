/*
 * Holds a profile's selector, identity, credential, miner and shutdown receipt files open, and
 * copies them into a new backup folder with each copy read back and compared.
 * capture_payload_sources comes first and yields a set of bound sources; copy_payloads_into_backup
 * takes that set over and appends one entry per source, in the same order. The time allowed for
 * both runs from the moment the capture started. Sources are rechecked between the steps, and
 * recheck_payload_copy can repeat the check later until a first failure disarms the copy. Errors
 * name the role of the file concerned.
 */
#include "profile/backup/backup_payloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/util/streaming_sha256.h"
#include "platform/credentials/credential_document.h"
#include "platform/identity/installation_identity.h"
#include "platform/paths/errno_kind.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_folders.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/shutdown_receipts.h"
#include "profile/open_profile/initialization/credential_layout.h"

namespace bw {
namespace {

// Serves twice: as the longest time a capture may take and as the longest duration a copy budget
// may ask for. Both count from the same start, so copying cannot run on past 180 seconds after the
// capture began.
constexpr auto kCaptureWindow = std::chrono::seconds(180);

// The two zeros are the size and the limit, which mean something only for Limit errors. Those are
// built where the numbers are known.
PayloadError payload_error(PayloadErrorKind kind, PayloadRole role) { return PayloadError{kind, role, 0, 0}; }
Err<PayloadError> fail(PayloadErrorKind kind, PayloadRole role) { return Err{payload_error(kind, role)}; }
Err<PayloadError> fail(PlatformError error, PayloadRole role) {
  return fail(payload_error_of_platform(error), role);
}

// No value means carry on. A stop that is not a cancellation is reported as Expired.
std::optional<PayloadError> stopped(const CopyControl& control, PayloadRole role) {
  auto stop = backup_stop(control);
  if (!stop) return std::nullopt;
  return payload_error(stop->kind == StorageErrorKind::Cancelled ? PayloadErrorKind::Cancelled
                                                                 : PayloadErrorKind::Expired,
                       role);
}

PayloadResult<std::uint64_t> now_ms(const CopyControl& control, PayloadRole role) {
  auto ms = read_backup_clock(control_clock(control));
  if (!ms) return fail(PayloadErrorKind::Io, role);
  return *ms;
}

PayloadResult<std::uint64_t> held_size(const BoundFile& file, PayloadRole role) {
  struct stat st {};
  // A negative size is refused before the cast, which would turn it into a huge unsigned number.
  if (::fstat(file.handle(), &st) != 0 || st.st_size < 0) return fail(PayloadErrorKind::Io, role);
  return static_cast<std::uint64_t>(st.st_size);
}

PayloadStatus check_payload_size(const BoundFile& file, PayloadRole role, std::uint64_t limit) {
  BW_TRY(auto size, held_size(file, role));
  // A file of exactly the limit passes: with a limit of 100, size 100 is accepted and 101 fails,
  // reporting both numbers.
  if (size > limit) return Err{PayloadError{PayloadErrorKind::Limit, role, size, limit}};
  return Ok<PayloadError>();
}

// Compares the file itself and not its path, so two names for one file, such as hard links, count
// as the same.
bool same_identity(const BoundFile& a, const BoundFile& b) {
  return a.volume_serial() == b.volume_serial() && a.file_index() == b.file_index();
}

// An optional file that is absent is not a failure: the binding comes back without a file, and
// callers must test for that before using it. The plaintext mark starts as false and is set later,
// for the credentials alone.
PayloadResult<PayloadSource> open_source(PayloadRole role, const std::string& path, bool required,
                                         std::size_t limit, const Clock& clock) {
  BW_TRY(auto bound, bind_payload_file(role, path, required, limit, clock));
  return PayloadSource{std::move(bound), false};
}

// The selector, or the default location of the protected credentials
// when there is none; the selector's source joins `sources`.
PayloadResult<LocationDocument> add_selector(const std::string& folder, const Clock& clock,
                                             std::vector<PayloadSource>& sources) {
  auto selector_path = join_child_name(folder, kCredentialLocationName);
  if (!selector_path) return fail(PayloadErrorKind::InvalidSelector, PayloadRole::Selector);
  BW_TRY(auto selector, open_source(PayloadRole::Selector, *selector_path, false, kSelectorPayloadLimit, clock));
  std::optional<LocationDocument> location;
  if (selector.binding.file) {
    // Tested ahead of the read so that an oversized selector is reported as Limit with its numbers
    // and not as a general read error.
    BW_TRY_STATUS(check_payload_size(*selector.binding.file, PayloadRole::Selector, kSelectorPayloadLimit));
    const auto as_selector = [](PlatformError error) { return fail(error, PayloadRole::Selector); };
    BW_TRY_AS(as_selector, auto bytes, read_bound_file(*selector.binding.file, kSelectorPayloadLimit));
    auto parsed = parse_credential_location(bytes);
    // A selector that is present but cannot be parsed is an error. The default location is used
    // only when there is no selector at all.
    if (!parsed) return fail(PayloadErrorKind::InvalidSelector, PayloadRole::Selector);
    location = std::move(*parsed);
  } else {
    auto path = join_child_name(folder, kProtectedCredentialsName);
    if (!path) return fail(PayloadErrorKind::InvalidSelector, PayloadRole::Selector);
    location = LocationDocument{std::move(*path), CredentialProtection::Dpapi};
  }
  // Added even when the file is absent, so that the backup records where it was looked for and
  // when.
  sources.push_back(std::move(selector));
  return std::move(*location);
}

// The completed shutdown receipts the inventory lists, each the file the
// inventory saw and none another source; a file that is not a completed
// receipt is left out.
PayloadStatus add_shutdown_receipts(const std::string& folder, const BackupInventory& inventory,
                                    const CopyControl& control, const Clock& clock,
                                    std::vector<PayloadSource>& sources) {
  for (const auto& entry : inventory.entries) {
    if (auto stop = stopped(control, PayloadRole::CompletedShutdown)) return Err{*stop};
    // Passes over directories, entries with another disposition and paths that do not have the
    // form of a receipt, before any file is opened.
    if (entry.disposition != InventoryDisposition::MetadataOnly ||
        (entry.metadata.attributes & kFileAttributeDirectory) != 0 || !is_shutdown_receipt_path(entry.relative)) {
      continue;
    }
    // The relative path is split at its first slash and joined one name at a time:
    // "folder/file.json" gives "folder" and then "file.json".
    auto path = join_child_name(folder, entry.relative.substr(0, entry.relative.find('/')));
    if (!path) return fail(PayloadErrorKind::Changed, PayloadRole::CompletedShutdown);
    auto receipt_path = join_child_name(*path, entry.relative.substr(entry.relative.find('/') + 1));
    if (!receipt_path) return fail(PayloadErrorKind::Changed, PayloadRole::CompletedShutdown);
    BW_TRY(auto receipt, open_source(PayloadRole::CompletedShutdown, *receipt_path, true, kShutdownReceiptLimit, clock));
    const BoundFile& file = *receipt.binding.file;
    // The path may lead to another file than it did during the scan. A different volume or file
    // index means it was replaced, which is Changed.
    if (file.volume_serial() != entry.metadata.binding.volume_serial ||
        file.file_index() != entry.metadata.binding.file_index) {
      return fail(PayloadErrorKind::Changed, PayloadRole::CompletedShutdown);
    }
    // By now the list holds the selector, identity, credentials and miners as well as the receipts
    // kept so far, so a receipt that is really one of those files is refused.
    for (const auto& earlier : sources) {
      if (earlier.binding.file && same_identity(*earlier.binding.file, file)) {
        return fail(PayloadErrorKind::Changed, PayloadRole::CompletedShutdown);
      }
    }
    auto bytes = read_bound_file(*receipt.binding.file, kShutdownReceiptLimit);
    if (!bytes) {
      if (bytes.error() == PlatformError::InvalidInput) continue;  // over 4096 bytes: not a receipt we keep
      return fail(bytes.error(), PayloadRole::CompletedShutdown);
    }
    // A file that is not kept is let go at the end of this round, along with its binding.
    if (is_completed_shutdown_receipt(*bytes)) sources.push_back(std::move(receipt));
  }
  return Ok<PayloadError>();
}

// No two sources may be the same file.
PayloadStatus check_distinct_sources(const std::vector<PayloadSource>& sources) {
  // Each pair is compared once, since j stays below i, and the error names the role of the later
  // one. Absent sources have no identity to compare and are passed over.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!sources[i].binding.file) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (sources[j].binding.file && same_identity(*sources[j].binding.file, *sources[i].binding.file)) {
        return fail(PayloadErrorKind::Changed, sources[i].binding.role);
      }
    }
  }
  return Ok<PayloadError>();
}

// The installation identity and the protected credentials open under the
// owner's protection; answers the installation the identity names.
PayloadResult<IdentityBinding> check_protected_sources(std::vector<PayloadSource>& sources,
                                                       const UserProtection& protection, const CopyControl& control) {
  std::optional<IdentityBinding> installation;
  for (auto& source : sources) {
    const PayloadRole role = source.binding.role;
    // Plaintext credentials are left out, so their content is not read here. The selector, the
    // miners and the receipts are not opened under the protection either.
    const bool checked = role == PayloadRole::InstallationIdentity ||
                         (role == PayloadRole::SelectedCredentials && !source.plaintext);
    if (!checked) continue;
    if (auto stop = stopped(control, role)) return Err{*stop};
    if (!source.binding.file) return fail(PayloadErrorKind::Missing, role);
    BW_TRY_STATUS(check_payload_size(*source.binding.file, role, source.binding.size_limit));
    const auto as_role = [role](PlatformError error) { return fail(error, role); };
    BW_TRY_AS(as_role, auto bytes, read_bound_file(*source.binding.file, kMaxBoundFileRead));
    if (role == PayloadRole::SelectedCredentials) {
      // Only success counts: the loaded document is dropped at once and nothing from it is kept.
      if (!load_credential_document(protection, bytes, false)) return fail(PayloadErrorKind::Unreadable, role);
    } else {
      auto loaded = load_identity_document(protection, bytes);
      if (!loaded) return fail(PayloadErrorKind::Unreadable, role);
      // The binding is worked out from the public half of the loaded signing key, so it rests on
      // the key that was really opened.
      installation = derive_identity_binding(loaded->signing_key.public_key());
    }
  }
  // Reached without a value only if the list had no identity source, because a failed load has
  // already returned.
  if (!installation) return fail(PayloadErrorKind::Missing, PayloadRole::InstallationIdentity);
  return std::move(*installation);
}

}  // namespace

// Checks the profile folder and then each source in order, stopping at the first failure. Without
// a control the same checks run, but no cancellation or deadline is looked at.
PayloadStatus recheck_payload_sources(PayloadSourceSet& set, const CopyControl* control) {
  const auto as_selector = [](PlatformError error) { return fail(error, PayloadRole::Selector); };
  BW_TRY_STATUS_AS(as_selector, recheck_bound_directory(set.profile));
  for (auto& source : set.sources) {
    if (control != nullptr) {
      if (auto stop = stopped(*control, source.binding.role)) return Err{*stop};
    }
    BW_TRY_STATUS(check_payload_file_binding(source.binding));
  }
  return Ok<PayloadError>();
}

PayloadResult<PayloadSourceSet> capture_payload_sources(std::string_view profile_folder,
                                                        const BackupInventory& inventory,
                                                        const UserProtection& protection,
                                                        const CopyControl& outer) {
  // A copy of the caller's control, so the shorter deadline set below stays inside this call.
  CopyControl control = outer;
  const Clock& clock = control_clock(control);
  const MonoInstant started = clock.monotonic();
  // The deadline is only ever brought forward. With a start at 10 s, a caller's deadline of 300 s
  // becomes 190 s, while one of 100 s stays.
  if (started + kCaptureWindow < control.deadline) control.deadline = started + kCaptureWindow;
  if (auto stop = stopped(control, PayloadRole::Selector)) return Err{*stop};

  const auto as_selector = [](PlatformError error) { return fail(error, PayloadRole::Selector); };
  BW_TRY_AS(as_selector, auto profile, bind_directory_path(profile_folder));
  // The inventory must describe this very folder, because the receipts are picked from its entries
  // and compared with the file identities it recorded.
  if (!same_file_binding(profile.binding(), inventory.root))
    return fail(PayloadErrorKind::Changed, PayloadRole::Selector);
  const std::string& folder = profile.final_path();
  const auto child = [&](std::string_view name) { return join_child_name(folder, name); };

  std::vector<PayloadSource> sources;
  // Has to come before the credentials, whose path and protection are taken from the location it
  // answers.
  BW_TRY(auto location, add_selector(folder, clock, sources));

  auto identity_path = child(kIdentityFileName);
  if (!identity_path) return fail(PayloadErrorKind::Changed, PayloadRole::InstallationIdentity);
  BW_TRY(auto identity, open_source(PayloadRole::InstallationIdentity, *identity_path, true, kIdentityPayloadLimit, clock));
  sources.push_back(std::move(identity));

  BW_TRY(auto credentials,
         open_source(PayloadRole::SelectedCredentials, location.path, true, kCredentialsPayloadLimit, clock));
  // This mark decides two things later: check_protected_sources skips the file, and the backup
  // records a reference to it without copying it.
  credentials.plaintext = location.protection == CredentialProtection::Plaintext;
  sources.push_back(std::move(credentials));

  auto miners_path = child(kLocalMinersFileName);
  if (!miners_path) return fail(PayloadErrorKind::Changed, PayloadRole::LocalMiners);
  BW_TRY(auto miners, open_source(PayloadRole::LocalMiners, *miners_path, false, kLocalMinersPayloadLimit, clock));
  sources.push_back(std::move(miners));

  // Receipts come after the four named files so that their duplicate test sees those. The distinct
  // check that follows also compares the four with one another.
  BW_TRY_STATUS(add_shutdown_receipts(folder, inventory, control, clock, sources));
  BW_TRY_STATUS(check_distinct_sources(sources));
  BW_TRY(auto installation, check_protected_sources(sources, protection, control));

  PayloadSourceSet set{std::move(profile), std::move(sources), std::move(installation), started};
  // Run once more after all the reading, so that a source changed while the others were being
  // checked does not get into the set unnoticed.
  BW_TRY_STATUS(recheck_payload_sources(set, &control));
  if (auto stop = stopped(control, PayloadRole::Selector)) return Err{*stop};
  return set;
}

namespace {

struct CopiedPayload {
  BoundFile artifact;
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Copies from the held descriptor into a new file, then reads that file back through a handle of
// its own and compares length and digest. Success also requires that source and copy still pass
// their rechecks at the end. On failure the partly written file is left in place; this function
// does not remove it.
PayloadResult<CopiedPayload> copy_payload_file(BoundFile& source, const std::string& destination,
                                               std::uint64_t limit, PayloadRole role, const CopyControl& control) {
  const auto as_role = [role](PlatformError error) { return fail(error, role); };
  BW_TRY_STATUS_AS(as_role, recheck_bound_file(source));
  BW_TRY(auto size, held_size(source, role));
  // Refuses an oversized file before the destination is created. The loop tests again, because the
  // source can grow after this point.
  if (size > limit) return Err{PayloadError{PayloadErrorKind::Limit, role, size, limit}};
  int raw = -1;
  do {
    raw = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(errno_means_no_space(errno) ? PayloadErrorKind::NoSpace : PayloadErrorKind::Io, role);
  UniqueFd out(raw);
  std::vector<std::uint8_t> piece(kPayloadPieceBytes);
  StreamingSha256 written_hash;
  std::uint64_t written = 0;
  for (;;) {
    if (auto stop = stopped(control, role)) return Err{*stop};
    // Positioned reads through the held descriptor: the source is never
    // opened by name again.
    ssize_t count = -1;
    do {
      // The count of bytes written is also the next read position, so a short read does no harm:
      // reads of 1000 and 24 bytes start at 0 and 1000, and the one that finds the end starts at
      // 1024.
      count = ::pread(source.handle(), piece.data(), piece.size(), static_cast<off_t>(written));
    } while (count < 0 && errno == EINTR);
    if (count < 0) return fail(PayloadErrorKind::Io, role);
    if (count == 0) break;
    const auto n = static_cast<std::size_t>(count);
    written += n;
    // Tested before the write, so the destination never receives more than the limit.
    if (written > limit) return Err{PayloadError{PayloadErrorKind::Limit, role, written, limit}};
    const std::span<const std::uint8_t> bytes(piece.data(), n);
    BW_TRY_STATUS_AS(as_role, write_all(out.get(), bytes));
    written_hash.update(bytes);
  }
  // Flushed and closed before it is opened again for exclusive reading. A failed close counts as a
  // failed copy, since an error in storing the data may show up only there.
  BW_TRY_STATUS_AS(as_role, flush_handle(out.get()));
  if (!out.close()) return fail(errno_means_no_space(errno) ? PayloadErrorKind::NoSpace : PayloadErrorKind::Io, role);
  auto digest = written_hash.finish_hex();
  if (!digest) return fail(PayloadErrorKind::Io, role);
  BW_TRY_AS(as_role, auto artifact, open_file_exclusive_read(destination));

  // The second hash is built from what the new file gives back, while the first covers the bytes
  // taken from the source.
  StreamingSha256 read_hash;
  std::uint64_t read_back = 0;
  for (;;) {
    if (auto stop = stopped(control, role)) return Err{*stop};
    ssize_t count = -1;
    do {
      count = ::pread(artifact.handle(), piece.data(), piece.size(), static_cast<off_t>(read_back));
    } while (count < 0 && errno == EINTR);
    if (count < 0) return fail(PayloadErrorKind::Io, role);
    if (count == 0) break;
    read_back += static_cast<std::size_t>(count);
    // What was written kept within the limit, so a longer file here means that the copy was
    // altered. That is Changed and not Limit.
    if (read_back > limit) return fail(PayloadErrorKind::Changed, role);
    read_hash.update(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(count)));
  }
  auto read_digest = read_hash.finish_hex();
  // The first comparison catches a source that grew or shrank after its size was taken, the second
  // a copy of another length, and the digests a copy of equal length with other bytes.
  if (written != size || read_back != written || !read_digest || *read_digest != *digest) {
    return fail(PayloadErrorKind::Changed, role);
  }
  BW_TRY_STATUS_AS(as_role, recheck_bound_file(source));
  BW_TRY_STATUS_AS(as_role, recheck_bound_file(artifact));
  if (auto stop = stopped(control, role)) return Err{*stop};
  return CopiedPayload{std::move(artifact), written, std::move(*digest)};
}

// Roles with a single file get a fixed name, whatever the source was called. Plaintext credentials
// do not reach this point, so the protected name fits the ones that do. Receipts can be many and
// are numbered by their index in the source list.
std::string artifact_name(PayloadRole role, std::size_t index) {
  switch (role) {
    case PayloadRole::InstallationIdentity: return std::string(kIdentityFileName);
    case PayloadRole::SelectedCredentials: return std::string(kProtectedCredentialsName);
    case PayloadRole::Selector: return std::string(kCredentialLocationName);
    case PayloadRole::LocalMiners: return std::string(kLocalMinersFileName);
    case PayloadRole::CompletedShutdown: break;
  }
  std::string digits = std::to_string(index);
  // Pads to five digits; the size test keeps the subtraction from wrapping. The four named sources
  // take indexes 0 to 3, so the first receipt, at 4, becomes "shutdown-00004.json", while 123456
  // keeps its six digits.
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return "shutdown-" + digits + ".json";
}

}  // namespace

PayloadResult<PayloadCopy> copy_payloads_into_backup(PayloadSourceSet set, std::string_view payloads_folder,
                                                     const PayloadBudget& budget, const CopyControl& outer) {
  // Both ends of each range are usable: one byte and 1073741824 bytes are accepted, and so is a
  // duration of exactly 180 seconds. Zero is refused for either.
  if (budget.max_bytes < 1 || budget.max_bytes > 1073741824ULL || budget.duration <= std::chrono::nanoseconds(0) ||
      budget.duration > kCaptureWindow) {
    return fail(PayloadErrorKind::InvalidBudget, PayloadRole::Selector);
  }
  CopyControl control = outer;
  // Counts from the start of the capture and not from now: with a duration of 60 s and a capture
  // that took 20 s, about 40 s are left for copying.
  if (set.started + budget.duration < control.deadline) control.deadline = set.started + budget.duration;
  if (auto stop = stopped(control, PayloadRole::Selector)) return Err{*stop};
  // Done before anything is created on disk, so sources that have already changed leave no new
  // folder behind.
  BW_TRY_STATUS(recheck_payload_sources(set, &control));

  const std::string folder(payloads_folder);
  const auto parent = parent_path(folder);
  const auto name = last_path_name(folder);
  if (!parent || !name) return fail(PayloadErrorKind::Changed, PayloadRole::Selector);
  const auto as_selector = [](PlatformError error) { return fail(error, PayloadRole::Selector); };
  // The parent must exist already. It is bound first, and the new folder is then created under the
  // resolved path of that binding.
  BW_TRY_AS(as_selector, auto backup, bind_directory_path(*parent));
  auto folder_path = join_child_name(backup.final_path(), *name);
  if (!folder_path) return fail(PayloadErrorKind::Io, PayloadRole::Selector);
  // A payloads folder that already exists is refused, so the artifact names below start from an
  // empty folder.
  if (auto made = create_new_backup_folder(*folder_path); !made) {
    return fail(made.error().kind == ProfileErrorKind::DiskFull ? PayloadErrorKind::NoSpace : PayloadErrorKind::Io,
                PayloadRole::Selector);
  }
  BW_TRY_AS(as_selector, auto payloads, bind_directory_path(*folder_path));

  // Starts disarmed with no entries. The sources move in here, and from now on they are reached
  // through copy.sources.
  PayloadCopy copy{std::move(set), std::move(backup), std::move(payloads), {}, {}, 0, false};
  for (std::size_t i = 0; i < copy.sources.sources.size(); ++i) {
    auto& source = copy.sources.sources[i];
    const PayloadRole role = source.binding.role;
    if (auto stop = stopped(control, role)) return Err{*stop};
    BW_TRY_STATUS(check_payload_file_binding(source.binding));
    BW_TRY(auto start, now_ms(control, role));
    if (!source.binding.file) {
      BW_TRY(auto end, now_ms(control, role));
      // The interval begins when the file was looked for during the capture, not at the start read
      // above; only a real copy uses that one.
      copy.entries.push_back({role, AbsentObserved{source.binding.path, {source.binding.bound_at_ms, end}}});
      continue;
    }
    if (source.plaintext) {
      BW_TRY(auto end, now_ms(control, role));
      // No artifact is made and nothing is added to the byte total. The entry keeps the file's
      // binding and path, with the flags saying that its content was neither read nor hashed.
      copy.entries.push_back({role, PlaintextReferenceCoverage{file_binding_of(*source.binding.file),
                                                               source.binding.path, "plaintext", true, false, false,
                                                               {source.binding.bound_at_ms, end}}});
      continue;
    }
    const std::string artifact = artifact_name(role, i);
    auto destination = join_child_name(copy.payloads.final_path(), artifact);
    if (!destination) return fail(PayloadErrorKind::Io, role);
    // Cannot wrap, because no copy may exceed what was left before it. With a budget of 1000, 700
    // bytes copied and a file limit of 500, the next file may take 300.
    const std::uint64_t left = budget.max_bytes - copy.total_bytes;
    const std::uint64_t limit = std::min<std::uint64_t>(source.binding.size_limit, left);
    BW_TRY(auto copied, copy_payload_file(*source.binding.file, *destination, limit, role, control));
    BW_TRY(auto end, now_ms(control, role));
    copy.total_bytes += copied.bytes;
    copy.entries.push_back({role, OpaqueCopyCoverage{file_binding_of(*source.binding.file),
                                                     file_binding_of(copied.artifact), artifact, copied.bytes,
                                                     copied.sha256, true, {start, end}}});
    // Holds real copies only, so its positions do not match those of entries. The open handles
    // stay with the copy for later rechecks.
    copy.artifacts.push_back({role, std::move(copied.artifact)});
  }
  // Must be set before the recheck below, which refuses a copy that is not armed.
  copy.armed = true;
  BW_TRY_STATUS(recheck_payload_copy(copy, &control));
  if (auto stop = stopped(control, PayloadRole::Selector)) return Err{*stop};
  return copy;
}

// Passes only while sources, both folders and all artifacts still hold. A failure is final: the
// copy is disarmed, and later calls answer Changed without looking at the files again.
PayloadStatus recheck_payload_copy(PayloadCopy& copy, const CopyControl* control) {
  if (!copy.armed) return fail(PayloadErrorKind::Changed, PayloadRole::Selector);
  // Clears the mark and hands the error on, so that no failing branch below can return with the
  // copy still armed.
  const auto disarm = [&](PayloadError error) {
    copy.armed = false;
    return Err{error};
  };
  BW_TRY_STATUS_AS(disarm, recheck_payload_sources(copy.sources, control));
  if (auto checked = recheck_bound_directory(copy.backup); !checked) {
    return disarm(payload_error(payload_error_of_platform(checked.error()), PayloadRole::Selector));
  }
  if (auto checked = recheck_bound_directory(copy.payloads); !checked) {
    return disarm(payload_error(payload_error_of_platform(checked.error()), PayloadRole::Selector));
  }
  for (auto& artifact : copy.artifacts) {
    if (control != nullptr) {
      // A cancellation or a passed deadline disarms too, although no file was found changed,
      // because the check was not finished.
      if (auto stop = stopped(*control, artifact.role)) return disarm(*stop);
    }
    if (auto checked = recheck_bound_file(artifact.file); !checked) {
      return disarm(payload_error(payload_error_of_platform(checked.error()), artifact.role));
    }
  }
  return Ok<PayloadError>();
}

}  // namespace bw
