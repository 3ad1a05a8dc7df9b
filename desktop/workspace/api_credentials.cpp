#include "desktop/workspace/api_credentials.h"

#include <QByteArray>

#include <string_view>

#include "app/interfaces/credential_rule.h"

namespace bw {
namespace {

// Only for the refusal's sentence; the rule itself decides.
constexpr std::size_t kMinimumLength = 16;
constexpr std::size_t kMaximumLength = 256;

// The UTF-8 bytes of a field, wiped when this goes away.
class WipedUtf8 {
 public:
  explicit WipedUtf8(const QString& text) : bytes_(text.toUtf8()) {}
  ~WipedUtf8() { secure_wipe(bytes_.data(), static_cast<std::size_t>(bytes_.size())); }
  WipedUtf8(const WipedUtf8&) = delete;
  WipedUtf8& operator=(const WipedUtf8&) = delete;
  std::string_view view() const { return {bytes_.constData(), static_cast<std::size_t>(bytes_.size())}; }

 private:
  QByteArray bytes_;
};

// The characters are judged before the length: a space inside is what an
// owner most often pastes by mistake, and its length then says little.
ApiFieldCheck check_part(std::string_view trimmed) {
  if (trimmed.empty()) return {ApiFieldFault::Empty, 0};
  bool space = false;
  bool other = false;
  for (const char c : trimmed) {
    if (c == ' ') space = true;
    else if (c < 0x21 || c > 0x7E) other = true;
  }
  if (space) return {ApiFieldFault::Space, 0};
  if (other) return {ApiFieldFault::OtherCharacter, 0};
  if (trimmed.size() < kMinimumLength) return {ApiFieldFault::TooShort, trimmed.size()};
  if (trimmed.size() > kMaximumLength) return {ApiFieldFault::TooLong, trimmed.size()};
  return {};
}

// Why a field the credential rule refused was refused. The rule decides
// which fields pass; this only explains a refusal.
ApiFieldCheck field_check(std::string_view typed) {
  if (credential_text_passes(typed)) return {};
  const ApiFieldCheck check = check_part(credential_text_trimmed(typed));
  return check.fault == ApiFieldFault::None ? ApiFieldCheck{ApiFieldFault::OtherCharacter, 0} : check;
}

std::string characters(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " character" : " characters");
}

std::string fault_sentence(const char* field, const ApiFieldCheck& check) {
  const std::string name(field);
  switch (check.fault) {
    case ApiFieldFault::None:
      break;
    case ApiFieldFault::Empty:
      return "The " + name + " is empty.";
    case ApiFieldFault::Space:
      return "The " + name + " holds a space; only the characters from ! to ~ are allowed, without spaces.";
    case ApiFieldFault::OtherCharacter:
      return "The " + name +
             " holds a character outside ! to ~ (a tab, a line break or a letter with an accent, for example).";
    case ApiFieldFault::TooShort:
      return "The " + name + " has " + characters(check.length) + "; it needs at least 16.";
    case ApiFieldFault::TooLong:
      return "The " + name + " has " + characters(check.length) + "; it can have at most 256.";
  }
  return {};
}

}  // namespace

ApiCredentialsCheck check_api_credentials(const QString& key_text, const QString& secret_text) {
  const WipedUtf8 key(key_text);
  const WipedUtf8 secret(secret_text);
  ApiCredentialsCheck check;
  auto pair = normalized_credential_pair(key.view(), secret.view());
  if (pair) {
    check.credentials = ApiCredentials{std::move(pair->api_key), std::move(pair->api_secret)};
    return check;
  }
  // The pair stops at the first text it refuses; each field is judged on its
  // own so that the owner retypes only the wrong one.
  check.key = field_check(key.view());
  check.secret = field_check(secret.view());
  return check;
}

std::string api_fields_refusal_text(const char* refused, const ApiCredentialsCheck& check) {
  std::string text(refused);
  for (const auto& [field, one] : {std::pair{"API key", check.key}, std::pair{"API secret", check.secret}}) {
    if (one.fault == ApiFieldFault::None) continue;
    // Appended in two steps: GCC 12's -Wrestrict misreads " " + a temporary
    // in an optimised build.
    text += ' ';
    text += fault_sentence(field, one);
  }
  const bool key_kept = check.key.fault == ApiFieldFault::None;
  const bool secret_kept = check.secret.fault == ApiFieldFault::None;
  if (key_kept) text += " The API key was kept; type the API secret again.";
  else if (secret_kept) text += " The API secret was kept; type the API key again.";
  else text += " Type both again.";
  return text;
}

}  // namespace bw
