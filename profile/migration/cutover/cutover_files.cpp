/*
 * Turns a finished writer's text into a file with a known digest, and later proves that file
 * unchanged. take_cutover_text bounds the text, write_cutover_file creates and compares the file,
 * and verify_cutover_file_digest hashes the same open file again.
 */
#include "profile/migration/cutover/cutover_files.h"

#include <algorithm>
#include <cstdint>

#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/store/files/durable_files.h"

namespace bw {
namespace {

Err<StorageError> too_large(std::size_t size) {
  StorageError error{StorageErrorKind::Limit};
  error.needed = size;
  error.allowed = kCutoverFileLimit;
  error.detail = kLimitCutoverFile;
  return Err{error};
}

}  // namespace

std::optional<std::string> cutover_backup_folder_name(std::string_view attempt) {
  // The attempt becomes part of a folder name, so a separator or an uppercase digit yields no name
  // at all.
  if (!is_lower_hex(attempt, 32)) return std::nullopt;
  return "brackenway-recovery-" + std::string(attempt);
}

StorageResult<std::string> take_cutover_text(CompactWriter& writer) {
  // A failed text that also passed the bound counts as too large: the bound
  // is what a caller can act on.
  const std::size_t written = writer.size();
  // The size was taken first because a failed take leaves no text to measure.
  auto text = writer.take_plain();
  if (!text) {
    if (written > kCutoverFileLimit) return too_large(written);
    return storage_error(StorageErrorKind::Encoding);
  }
  // The bound is inclusive: 65536 bytes pass, 65537 fail with needed 65537 and allowed 65536.
  if (text->size() > kCutoverFileLimit) return too_large(text->size());
  return std::move(*text);
}

StorageResult<DigestedFile> write_cutover_file(std::string_view path, std::string_view text) {
  const std::string digest = sha256_hex(text);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  // A full disk is named as the disk; the refused file is already gone.
  if (auto written = write_new_file_durably(path, {data, text.size()}); !written) {
    const bool full = written.error().kind == ProfileErrorKind::DiskFull;
    return storage_error(full ? written.error() : ProfileError{ProfileErrorKind::Io});
  }
  BW_TRY_AS(storage_error, auto file, open_file_exclusive_read(path));
  BW_TRY(auto back, read_file_up_to_limit(file, kCutoverFileLimit));
  // Sizes are compared first because std::equal walks the length of back and would run past the
  // end of text if the file were longer.
  if (back.size() != text.size() || !std::equal(back.begin(), back.end(), data)) {
    return storage_error(StorageErrorKind::Changed);
  }
  return DigestedFile{std::move(file), digest};
}

StorageStatus verify_cutover_file_digest(DigestedFile& file) {
  BW_TRY(auto bytes, read_file_up_to_limit(file.file, kCutoverFileLimit));
  const std::string digest =
      sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (digest != file.sha256) return storage_error(StorageErrorKind::Changed);
  return Ok<StorageError>();
}

}  // namespace bw
