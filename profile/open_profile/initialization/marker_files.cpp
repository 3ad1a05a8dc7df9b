/*
 * Stores a record's text together with its SHA-256, and gives the content back later only if it
 * still hashes to the same value.
 */
#include "profile/open_profile/initialization/marker_files.h"

#include <cstdint>
#include <span>
#include <utility>

#include "core/util/sha.h"
#include "platform/files/bound_file.h"
#include "profile/open_profile/initialization/initialization_names.h"

namespace bw {

StorageResult<DigestedFile> write_marker_file(std::string_view path, const std::optional<std::string>& text) {
  if (!text) return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired});
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  BW_TRY_AS(storage_error, auto file, write_new_file_verified(path, std::span<const std::uint8_t>(bytes, text->size())));
  // The hash is of the text in memory; it stands for the file's content because the write above
  // has read the file back.
  return DigestedFile{std::move(file), sha256_hex(*text)};
}

StorageResult<SecretBytes> read_marker_file(DigestedFile& file) {
  BW_TRY_AS(storage_error, auto bytes, read_bound_file(file.file, kMarkerReadLimit));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (sha256_hex(text) != file.sha256) return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired});
  return bytes;
}

}  // namespace bw
