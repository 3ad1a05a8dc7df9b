/*
 * Turns the initialization records into compact JSON marker files and back. A writer builds the
 * text, and write_marker_file stores it and returns the file with its digest; a reader gets the
 * bytes through read_marker_file, which compares that digest, before parsing them. The binding and
 * completion records repeat the intent's attempt and the SHA-256 of its text, so the intent has to
 * be written first. Parsing checks only the shape; comparing the values is left to
 * read_initialization_binding, check_protected_identity and the callers.
 */
#include "profile/open_profile/initialization/initialization_records.h"

#include <span>

#include "core/json/compact_writer.h"
#include "core/json/json_wipe.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/util/base64.h"
#include "platform/identity/installation_identity.h"
#include "profile/open_profile/initialization/binding_records.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/marker_files.h"

namespace bw {
namespace {

// Has to supply the member's key as well as its value, because the intent writer sets no key
// before this call while the parser expects installation at this place.
void write_identity_object(CompactWriter& out, const IdentityBinding& identity) {
  write_installation_binding(out, identity);
}

// The view points into the buffer and copies nothing, so the buffer must stay alive until parsing
// is done.
std::string_view as_text(const SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool read_schema(const Json* value, std::uint32_t& out) {
  auto number = read_u32(value);
  if (!number) return false;
  out = *number;
  return true;
}

}  // namespace

// The member order must match the name list in parse_initialization_intent, as a record given as
// an array is read by position.
std::optional<std::string> initialization_intent_json(const InitializationIntent& intent) {
  CompactWriter out;
  out.begin_object();
  out.key("schema").u64(intent.schema);
  out.key("native_schema").u64(intent.native_schema);
  out.key("attempt").text(intent.attempt);
  write_file_binding(out, "root", intent.root);
  out.key("identity_name").text(intent.identity_name);
  out.key("database_name").text(intent.database_name);
  write_identity_object(out, intent.installation);
  out.key("ciphertext_b64").text(intent.ciphertext_b64);
  out.end_object();
  return out.take_plain();
}

std::optional<std::string> initialization_binding_json(const InitializationBinding& binding) {
  CompactWriter out;
  out.begin_object();
  out.key("schema").u64(binding.schema);
  out.key("attempt").text(binding.attempt);
  out.key("intent_sha256").text(binding.intent_sha256);
  write_file_binding(out, "file", binding.file);
  out.end_object();
  return out.take_plain();
}

std::optional<std::string> initialization_completion_json(const InitializationCompletion& completion) {
  CompactWriter out;
  out.begin_object();
  out.key("schema").u64(completion.schema);
  out.key("attempt").text(completion.attempt);
  out.key("intent_sha256").text(completion.intent_sha256);
  write_file_binding(out, "database", completion.database);
  out.key("initial_generation").u64(completion.initial_generation);
  out.end_object();
  return out.take_plain();
}

StorageResult<DigestedFile> write_initialization_intent(std::string_view path, const InitializationIntent& intent) {
  return write_marker_file(path, initialization_intent_json(intent));
}

StorageResult<DigestedFile> write_initialization_binding(std::string_view folder, std::string_view marker_name,
                                                         const InitializationIntent& intent,
                                                         std::string_view intent_sha256, const BoundFile& file) {
  // The 1 has to equal kMarkerSchema, or read_initialization_binding would refuse the marker just
  // written. The binding is taken from the open file, not from a path.
  InitializationBinding binding{1, intent.attempt, std::string(intent_sha256), file_binding_of(file)};
  const std::string path = std::string(folder) + "/" + std::string(marker_name);
  return write_marker_file(path, initialization_binding_json(binding));
}

StorageResult<DigestedFile> write_initialization_completion(std::string_view path,
                                                            const InitializationCompletion& completion) {
  return write_marker_file(path, initialization_completion_json(completion));
}

std::optional<InitializationIntent> parse_initialization_intent(std::string_view bytes) {
  auto tree = parse_strict_json(bytes);
  if (!tree) return std::nullopt;
  // Declared after the tree, so it is destroyed first on each return below, while the tree still
  // exists.
  JsonWipeGuard wipe(*tree);
  const auto m = read_record_members(*tree, {"schema", "native_schema", "attempt", "root", "identity_name",
                                             "database_name", "installation", "ciphertext_b64"});
  if (!m) return std::nullopt;
  InitializationIntent intent;
  std::optional<IdentityBinding> installation;
  // The indexes follow the name list above: 6 is installation. Its pointer is tested before it is
  // dereferenced; a null one leaves the optional empty, which the condition below refuses.
  if ((*m)[6] != nullptr) installation = read_identity_binding_json(*(*m)[6]);
  if (!read_schema((*m)[0], intent.schema) || !read_schema((*m)[1], intent.native_schema) ||
      !take_text((*m)[2], intent.attempt) || !take_file_binding((*m)[3], intent.root) ||
      !take_text((*m)[4], intent.identity_name) || !take_text((*m)[5], intent.database_name) || !installation ||
      !take_text((*m)[7], intent.ciphertext_b64)) {
    return std::nullopt;
  }
  intent.installation = std::move(*installation);
  return intent;
}

std::optional<InitializationBinding> parse_initialization_binding(std::string_view bytes) {
  auto tree = parse_strict_json(bytes);
  if (!tree) return std::nullopt;
  JsonWipeGuard wipe(*tree);
  const auto m = read_record_members(*tree, {"schema", "attempt", "intent_sha256", "file"});
  if (!m) return std::nullopt;
  InitializationBinding binding;
  if (!read_schema((*m)[0], binding.schema) || !take_text((*m)[1], binding.attempt) ||
      !take_text((*m)[2], binding.intent_sha256) || !take_file_binding((*m)[3], binding.file)) {
    return std::nullopt;
  }
  return binding;
}

std::optional<InitializationCompletion> parse_initialization_completion(std::string_view bytes) {
  auto tree = parse_strict_json(bytes);
  if (!tree) return std::nullopt;
  JsonWipeGuard wipe(*tree);
  const auto m = read_record_members(*tree, {"schema", "attempt", "intent_sha256", "database", "initial_generation"});
  if (!m) return std::nullopt;
  InitializationCompletion completion;
  if (!read_schema((*m)[0], completion.schema) || !take_text((*m)[1], completion.attempt) ||
      !take_text((*m)[2], completion.intent_sha256) || !take_file_binding((*m)[3], completion.database) ||
      !take_u64((*m)[4], completion.initial_generation)) {
    return std::nullopt;
  }
  return completion;
}

StorageResult<InitializationIntent> read_initialization_intent(DigestedFile& file) {
  BW_TRY(auto bytes, read_marker_file(file));
  // Read errors have already returned with their own kind; a text that does not parse becomes
  // RecoveryRequired.
  auto intent = parse_initialization_intent(as_text(bytes));
  if (!intent) return storage_recovery_required();
  return std::move(*intent);
}

StorageResult<InitializationCompletion> read_initialization_completion(DigestedFile& file) {
  BW_TRY(auto bytes, read_marker_file(file));
  auto completion = parse_initialization_completion(as_text(bytes));
  if (!completion) return storage_recovery_required();
  return std::move(*completion);
}

StorageStatus read_initialization_binding(DigestedFile& file, std::string_view attempt,
                                          std::string_view intent_sha256, const BoundFile& expected) {
  BW_TRY(auto bytes, read_marker_file(file));
  auto binding = parse_initialization_binding(as_text(bytes));
  // The digest ties the marker to the exact intent text, so a marker with the right attempt but
  // written for a different text is refused, and so is one whose file has been replaced by another
  // at the same path.
  if (!binding || binding->schema != kMarkerSchema || binding->attempt != attempt ||
      binding->intent_sha256 != intent_sha256 || !same_file_binding(binding->file, file_binding_of(expected))) {
    return storage_recovery_required();
  }
  return Ok<StorageError>();
}

StorageResult<std::vector<std::uint8_t>> check_protected_identity(const UserProtection& protection,
                                                                  const InitializationIntent& intent) {
  auto decoded = base64_decode(intent.ciphertext_b64);
  // Length is judged after decoding: 16384 bytes pass, 16385 or none do not.
  if (!decoded || decoded->empty() || decoded->size() > kMaxProtectedIdentityBytes) return storage_recovery_required();
  // Encoding the bytes again admits one spelling for each content. QQ== and QR== both hold the
  // byte 0x41 once the spare bits are dropped, but only QQ== comes back from the encoder.
  if (base64_encode(*decoded) != intent.ciphertext_b64) return storage_recovery_required();
  BW_TRY_AS(storage_error, auto identity, load_identity_document(protection, *decoded));
  // The key inside the document must derive the recorded installation, which stops a readable
  // identity of another installation from being paired with this intent.
  if (derive_identity_binding(identity.signing_key.public_key()) != intent.installation) {
    return storage_recovery_required();
  }
  return std::move(*decoded);
}

}  // namespace bw
