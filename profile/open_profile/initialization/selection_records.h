#pragma once
// The marker of one credential selection attempt: which profile it belongs
// to, what it replaces, where the new credentials come from and the exact
// bytes of the new credential-location.json. Its digest is what the
// committed selection row records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/credentials/credential_document.h"
#include "platform/files/file_binding.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/store/files/bound_file_reads.h"

namespace bw {

inline constexpr std::uint64_t kMaxSelectionGeneration = 9007199254740991ULL;  // 2^53 - 1, exclusive
// The highest generation a selection may be prepared against, so that the
// committed one stays below 2^53 - 1.
inline constexpr std::uint64_t kMaxPreparedSelectionGeneration = kMaxSelectionGeneration - 1;

struct SelectionMarker {
  std::string attempt;
  std::string intent_sha256;
  std::uint64_t committed_generation = 0;
  friend bool operator==(const SelectionMarker&, const SelectionMarker&) = default;
};

struct TypedSource {
  FileBinding temporary;  // .bw-credential-<attempt>.tmp in the profile folder
  std::string ciphertext_sha256;
};
struct ExternalSource {
  FileBinding file;  // the owner's credential file outside the profile folder
};
using SelectionSource = std::variant<TypedSource, ExternalSource>;

struct SelectionIntent {
  std::uint32_t schema = 1;
  std::string attempt;
  std::string initialization_attempt;
  std::string initialization_sha256;
  IdentityBinding installation;
  FileBinding root;
  FileBinding database;
  std::uint64_t expected_generation = 0;
  std::string original_state;  // "not_configured" or "selected"
  std::optional<SelectionMarker> previous;
  SelectionSource source;
  CredentialProtection protection = CredentialProtection::Dpapi;
  std::string selected_path;
  FileBinding selector_temporary;  // .bw-selection-<attempt>.tmp
  std::vector<std::uint8_t> selector_metadata;
  std::string selector_sha256;
};

// The file the selection's credentials come from: the typed temporary or the
// owner's own file.
inline const FileBinding& selection_source_file(const SelectionIntent& intent) {
  if (const auto* typed = std::get_if<TypedSource>(&intent.source)) return typed->temporary;
  return std::get<ExternalSource>(intent.source).file;
}

// "dpapi" or "plaintext".
std::string_view credential_protection_text(CredentialProtection protection) noexcept;

// The compact text in member order; nothing when a path is not valid UTF-8.
std::optional<std::string> selection_intent_json(const SelectionIntent& intent);

// Shape, presence and types only: every member once (previous may be
// missing or null), object in any order or array of all sixteen; source
// tagged by `route` anywhere in its object or first in its array.
std::optional<SelectionIntent> parse_selection_intent(std::string_view bytes);

// Written as a new file, read back; the digest of the bytes written. A path
// that is not valid UTF-8 is RecoveryRequired with nothing created; the
// platform's kind otherwise.
StorageResult<DigestedFile> write_selection_intent(std::string_view path, const SelectionIntent& intent);

// Read again through the handle (the platform's kind, InvalidInput past
// 32768 bytes); another digest or any refusal is RecoveryRequired.
StorageResult<SelectionIntent> read_credential_selection_intent(DigestedFile& file);

// The selector document {schema, path, protection}, read back as a location
// document: a path that is not UTF-8 is RecoveryRequired, a document the
// reader refuses (relative path, a file name that does not match the
// protection) its Platform kind.
StorageResult<std::string> encode_selector_document(std::string_view path, CredentialProtection protection);

// What an intent must agree with: the admitted profile.
struct SelectionProfileFacts {
  std::string initialization_attempt;
  std::string initialization_sha256;
  IdentityBinding installation;
  FileBinding root;
  FileBinding database;
  std::vector<FileBinding> other_files;  // the profile's other bound files
};

// The invariants of an intent against the profile it is for; any breach is
// RecoveryRequired.
StorageStatus check_selection_intent(const SelectionIntent& intent, const SelectionProfileFacts& profile);

}  // namespace bw
