#pragma once
// The three records a native initialization leaves in the profile folder:
// the intent, the step binding (identity file and database file) and the
// completion. Each is compact JSON written once as a new file, read back
// before its digest is used, and read again through its held handle, the
// content refused unless it still has the recorded digest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret_bytes.h"
#include "platform/files/bound_file.h"
#include "platform/files/file_binding.h"
#include "platform/protect/user_protection.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/store/files/bound_file_reads.h"

namespace bw {

struct InitializationIntent {
  std::uint32_t schema = 1;
  std::uint32_t native_schema = 2;
  std::string attempt;  // 32 lowercase hex
  FileBinding root;     // the profile folder
  std::string identity_name;
  std::string database_name;
  IdentityBinding installation;
  std::string ciphertext_b64;  // the protected identity, standard base64
};

struct InitializationBinding {
  std::uint32_t schema = 1;
  std::string attempt;
  std::string intent_sha256;
  FileBinding file;
};

struct InitializationCompletion {
  std::uint32_t schema = 1;
  std::string attempt;
  std::string intent_sha256;
  FileBinding database;
  std::uint64_t initial_generation = 0;
};

// The compact texts; nothing when a path is not valid UTF-8.
std::optional<std::string> initialization_intent_json(const InitializationIntent& intent);
std::optional<std::string> initialization_binding_json(const InitializationBinding& binding);
std::optional<std::string> initialization_completion_json(const InitializationCompletion& completion);

// The records from their bytes: every member once (object in any order, or
// array in wire order), strict JSON; nothing otherwise. Values unchecked.
std::optional<InitializationIntent> parse_initialization_intent(std::string_view bytes);
std::optional<InitializationBinding> parse_initialization_binding(std::string_view bytes);
std::optional<InitializationCompletion> parse_initialization_completion(std::string_view bytes);

// Writers: a text that cannot be written is RecoveryRequired; the file is
// created new, flushed and read back (the platform's kind on failure, an
// existing file untouched). The digest is that of the bytes written.
StorageResult<DigestedFile> write_initialization_intent(std::string_view path, const InitializationIntent& intent);
StorageResult<DigestedFile> write_initialization_binding(std::string_view folder, std::string_view marker_name,
                                                         const InitializationIntent& intent,
                                                         std::string_view intent_sha256, const BoundFile& file);
StorageResult<DigestedFile> write_initialization_completion(std::string_view path,
                                                            const InitializationCompletion& completion);

// Readers: the content read again through the handle (the platform's kind,
// InvalidInput past 32768 bytes), its digest must be the recorded one, and
// the record must have every member once (object in any order, or array in
// wire order): RecoveryRequired otherwise.
StorageResult<InitializationIntent> read_initialization_intent(DigestedFile& file);
StorageResult<InitializationCompletion> read_initialization_completion(DigestedFile& file);
// The step marker must be of schema 1, this attempt and intent digest, and
// name exactly `expected` (volume serial, file index, path by components).
StorageStatus read_initialization_binding(DigestedFile& file, std::string_view attempt,
                                          std::string_view intent_sha256, const BoundFile& expected);

// The canonical base64 of 1 to 16384 bytes that this user can open as an
// identity document whose key derives `installation`. The bytes are returned
// still protected: they are the identity file's and the custody blob's
// content. RecoveryRequired for a text or binding that differs; the
// platform's kind when the document cannot be opened.
StorageResult<std::vector<std::uint8_t>> check_protected_identity(const UserProtection& protection,
                                                                  const InitializationIntent& intent);

}  // namespace bw
