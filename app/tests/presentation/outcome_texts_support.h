#pragma once
// Outcome sentences of the storage refusal and of a poisoned account cell
// that only tests ask for, built from the worker's own texts.

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "app/presentation/outcome_texts.h"

namespace bw {
namespace outcome_texts_detail {

inline bool is_permission_denied(const std::error_code& error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
      error == std::errc::read_only_file_system) {
    return true;
  }
  const int code = error.value();
  return error.category() == std::system_category() && (code == EACCES || code == EPERM || code == EROFS);
}

}  // namespace outcome_texts_detail

// An I/O failure while creating app-local storage: permission denied (EACCES
// or EPERM) and a read-only file system give NotWritable, everything else
// NeedsRecovery. The error itself is dropped.
inline StorageRefusalText describe_storage_needs_recovery(const std::error_code& error) {
  if (outcome_texts_detail::is_permission_denied(error)) {
    return StorageRefusalText{kRefusalNotWritable, std::string(kStorageNotWritableText)};
  }
  return make_storage_recovery_error();
}

// Nothing without an interrupted import; the command's texts are dropped.
inline std::optional<StorageRefusalText> describe_import_needs_recovery(bool interrupted_import_held) {
  if (!interrupted_import_held) return std::nullopt;
  return StorageRefusalText{kRefusalNeedsRecovery, std::string(kImportNeedsRecoveryText)};
}

// The answer to a poisoned shared account cell; it releases the caller's guard.
inline std::string describe_credential_validation_failed(std::unique_lock<std::mutex> guard) {
  if (guard.owns_lock()) guard.unlock();
  return "Credential validation failed; nothing was saved.";
}

}  // namespace bw
