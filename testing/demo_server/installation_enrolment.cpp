#include "testing/demo_server/installation_enrolment.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/util/base64.h"

namespace bw::testing {
namespace {

// The intent is a few kilobytes; anything much larger is not one. Its name
// is the program's own (a test double reads no profile code).
constexpr std::size_t kMaxIntentBytes = 1 << 20;
constexpr const char* kInitializationIntentFile = "native-initialization-intent.json";

// The file's JSON, or none when it is missing, too large or not JSON.
std::optional<Json> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxIntentBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxIntentBytes) return std::nullopt;
  text.resize(got);
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The key of an identity binding object, checked as every reader of one
// checks it.
std::optional<Ed25519PublicKey> binding_key(const Json& installation) {
  if (!has_exact_members(installation, {"installation_id", "public_key_b64"})) return std::nullopt;
  const Json* id_member = find_member(installation, "installation_id");
  const Json* key_member = find_member(installation, "public_key_b64");
  if (id_member == nullptr || key_member == nullptr) return std::nullopt;
  const Json& id = *id_member;
  const Json& key_text = *key_member;
  if (!id.is_string() || !key_text.is_string()) return std::nullopt;
  const auto bytes = base64_decode(key_text.get<std::string>());
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Ed25519PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // Spelled exactly as the program writes it, and the id derived from it.
  if (base64_encode(key) != key_text.get<std::string>()) return std::nullopt;
  if (installation_hash_of(key) != id.get<std::string>()) return std::nullopt;
  return key;
}

}  // namespace

std::optional<Ed25519PublicKey> read_enrolled_installation(const std::string& profile_folder) {
  const auto intent = read_json_file(std::filesystem::path(profile_folder) / kInitializationIntentFile);
  if (!intent || !intent->is_object()) return std::nullopt;
  const Json* installation = find_member(*intent, "installation");
  if (installation == nullptr) return std::nullopt;
  return binding_key(*installation);
}

std::optional<Ed25519PublicKey> read_approved_installation(const std::string& file) {
  const auto approved = read_json_file(file);
  if (!approved) return std::nullopt;
  return binding_key(*approved);
}

}  // namespace bw::testing
