/*
 * Turns an API key and secret into a small JSON document and back, and reads or writes the
 * separate location document that records where the credentials are kept and how. Stored bytes are
 * either that JSON in clear or the same JSON wrapped by UserProtection, and both ways in end at
 * one decoder, so the same size, shape and text rules hold for each. The location record's
 * protection kind selects the file name it may point at, and passing that kind to the file loader
 * selects the permission check, the read limit and whether unprotecting happens.
 */
#include "platform/credentials/credential_document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "core/json/compact_writer.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/util/byte_text.h"
#include "core/util/sha.h"
#include "platform/credentials/credential_text.h"
#include "core/json/json_wipe.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

// A JSON integer from 0 to 2^32 - 1.
std::optional<std::uint32_t> u32_value(const Json& value) {
  // The range test must come before the cast: 4294967297 would otherwise narrow to 1 and pass as
  // schema 1.
  auto wide = as_u64(value);
  if (!wide || *wide > 0xFFFFFFFFU) return std::nullopt;
  return static_cast<std::uint32_t>(*wide);
}

// A valid key or secret holds only printable ASCII, so only the quotation
// mark and the reverse solidus need escaping.
void append_json_string(SecretText& out, std::string_view text) {
  out.append("\"");
  for (char c : text) {
    // For example, a"b is written as "a\"b". Control characters are not escaped, so text that
    // skipped normalization could yield JSON the strict reader refuses.
    if (c == '"' || c == '\\') out.append("\\");
    out.append(std::string_view(&c, 1));
  }
  out.append("\"");
}

std::string_view required_name(CredentialProtection protection) {
  return protection == CredentialProtection::Dpapi ? kProtectedCredentialsName
                                                   : kPlaintextCredentialsName;
}

// The path is a safe absolute path whose last name is exactly, byte for byte,
// the one the protection requires.
bool location_path_ok(std::string_view path, CredentialProtection protection) {
  if (!is_safe_absolute_path(path)) return false;
  auto name = last_path_name(path);
  return name && *name == required_name(protection);
}

}  // namespace

PlatformResult<CredentialDocument> normalize_credential_pair(std::string_view api_key,
                                                             std::string_view api_secret) {
  // The key is handled first and a failure returns at once, so when both texts are bad the caller
  // gets the key's error.
  BW_TRY(auto key, normalize_credential_text(api_key));
  BW_TRY(auto secret, normalize_credential_text(api_secret));  // the key copy is wiped as it goes
  return CredentialDocument{std::move(key), std::move(secret)};
}

PlatformResult<CredentialDocument> decode_credential_document(std::span<const std::uint8_t> text) {
  if (text.empty() || text.size() > kMaxCredentialDocumentBytes) {
    return Err{PlatformError::InvalidInput};
  }
  auto parsed = parse_strict_json(text_of_bytes(text));
  if (!parsed) return Err{PlatformError::Malformed};
  Json& tree = *parsed;
  // Declared after the parsed tree, so it is destroyed before it and still has a live tree to work
  // on at every return below.
  JsonWipeGuard wipe(tree);
  // Must precede the lookups below: indexing a mutable JSON object with an absent name would
  // insert a null member instead of failing.
  if (!has_exact_members(tree, {"schema", "api_key", "api_secret"})) {
    return Err{PlatformError::Malformed};
  }
  Json& key = tree["api_key"];
  Json& secret = tree["api_secret"];
  auto schema = u32_value(tree["schema"]);
  if (!schema || !key.is_string() || !secret.is_string()) return Err{PlatformError::Malformed};
  // A schema that is a readable number other than 1 gives InvalidCredential, while one that is
  // missing, not an integer or above 32 bits gives Malformed.
  if (*schema != 1) return Err{PlatformError::InvalidCredential};

  // The strings are moved out of the tree rather than copied, so key and secret must not be read
  // through the tree after these two lines.
  BW_TRY(auto api_key, normalize_owned_credential_text(std::move(key.get_ref<std::string&>())));
  BW_TRY(auto api_secret, normalize_owned_credential_text(std::move(secret.get_ref<std::string&>())));
  return CredentialDocument{std::move(api_key), std::move(api_secret)};
}

// The decoder accepts exactly these three members and schema 1, so any change to the names or the
// number has to be made in both places.
PlatformResult<SecretText> encode_credential_document(const CredentialDocument& document) {
  SecretText out;
  out.append(R"({"schema":1,"api_key":)");
  append_json_string(out, document.api_key.view());
  out.append(R"(,"api_secret":)");
  append_json_string(out, document.api_secret.view());
  out.append("}");
  return out;
}

PlatformResult<CredentialDocument> load_credential_document(const UserProtection& protection,
                                                            std::span<const std::uint8_t> bytes,
                                                            bool plaintext) {
  if (plaintext) return decode_credential_document(bytes);
  // Unprotected bytes get no shortcut: the decoder applies its own size limit to the clear text,
  // apart from the limit on the protected blob.
  BW_TRY(auto clear, protection.unprotect(bytes));
  return decode_credential_document(clear);  // the clear bytes are wiped as they go
}

PlatformResult<std::vector<std::uint8_t>> protect_credentials(const UserProtection& protection,
                                                              const CredentialDocument& document) {
  auto text = encode_credential_document(document);
  if (!text) return Err{PlatformError::Malformed};
  return protection.protect(bytes_of(text->view()), kCredentialsDescription);
}

bool plaintext_credential_access_ok(bool regular_file, std::uint32_t owner_uid, std::uint32_t mode,
                                    std::uint32_t effective_uid) {
  // The mask covers every group and other bit: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and
  // is refused. File type bits in the mode lie outside it.
  return regular_file && owner_uid == effective_uid && (mode & 077U) == 0;
}

PlatformStatus check_plaintext_credential_file(int fd) {
  struct stat st {};
  // Asks about the open descriptor, not a path, so the answer concerns the very file that is read
  // next even if its name is replaced meanwhile.
  if (fd < 0 || ::fstat(fd, &st) != 0) return Err{PlatformError::Io};
  if (!plaintext_credential_access_ok(S_ISREG(st.st_mode), st.st_uid, st.st_mode, ::geteuid())) {
    return Err{PlatformError::Unsafe};
  }
  return Ok<PlatformError>();
}

PlatformResult<CredentialDocument> load_credential_file(const UserProtection& protection,
                                                        BoundFile& file,
                                                        CredentialProtection protection_kind) {
  const bool plaintext = protection_kind == CredentialProtection::Plaintext;
  if (plaintext) {
    // Clear credentials are used only while nobody else can read them.
    BW_TRY_STATUS(check_plaintext_credential_file(file.handle()));
  }
  // Reached for a clear file only after the permission check has passed, so a refused file's
  // contents are never read here.
  BW_TRY(auto bytes, read_bound_file(file, plaintext ? kMaxCredentialDocumentBytes : kMaxProtectedBlobBytes));
  return load_credential_document(protection, bytes, plaintext);
}

PlatformResult<LocationDocument> parse_credential_location(std::span<const std::uint8_t> text) {
  // Empty text passes this test and is refused by the parser as Unsafe, whereas an empty
  // credential document is InvalidInput.
  if (text.size() > kMaxLocationDocumentBytes) return Err{PlatformError::InvalidInput};
  auto parsed = parse_strict_json(text_of_bytes(text));
  if (!parsed || !parsed->is_object()) return Err{PlatformError::Unsafe};
  const Json& tree = *parsed;
  // Two shapes are accepted, with and without this member. Without it, location keeps the
  // protection LocationDocument starts with, and the path is judged by that kind.
  const bool has_protection = find_member(tree, "protection") != nullptr;
  const bool members_ok = has_protection ? has_exact_members(tree, {"schema", "path", "protection"})
                                         : has_exact_members(tree, {"schema", "path"});
  if (!members_ok) return Err{PlatformError::Unsafe};
  auto schema = u32_value(tree["schema"]);
  const std::string* path = text_member(tree, "path");
  if (!schema || *schema != 1 || path == nullptr) return Err{PlatformError::Unsafe};

  LocationDocument location;
  if (has_protection) {
    const std::string* protection = text_member(tree, "protection");
    if (protection == nullptr) return Err{PlatformError::Unsafe};
    if (*protection == "dpapi") {
      location.protection = CredentialProtection::Dpapi;
    } else if (*protection == "plaintext") {
      location.protection = CredentialProtection::Plaintext;
    } else {
      return Err{PlatformError::Unsafe};
    }
  }
  // Runs after the protection is settled because the required file name depends on it: a record
  // saying "dpapi" whose path ends in the plaintext name is refused.
  if (!location_path_ok(*path, location.protection)) return Err{PlatformError::Unsafe};
  location.path = *path;
  return location;
}

PlatformResult<std::string> encode_credential_location(const LocationDocument& location) {
  // A document the reader would refuse is never written.
  if (!location_path_ok(location.path, location.protection)) return Err{PlatformError::Unsafe};
  CompactWriter w;
  w.begin_object();
  w.key("schema").u64(1);
  w.key("path").text(location.path);
  // The protection is always written, so a record made here is read back through the three-member
  // shape and does not rely on the default.
  w.key("protection").text(location.protection == CredentialProtection::Dpapi ? "dpapi"
                                                                                 : "plaintext");
  w.end_object();
  auto out = w.take_plain();
  if (!out) return Err{PlatformError::Malformed};
  return std::move(*out);
}

}  // namespace bw
