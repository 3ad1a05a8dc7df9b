#include "desktop/workspace/api_credentials.h"

#include <QByteArray>

#include <string_view>

#include "desktop/texts/form_texts.h"

namespace bw {
namespace {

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

std::optional<SecretText> credential_part(const QString& text) {
  const WipedUtf8 bytes(text);
  const auto trimmed = trim_white_space(bytes.view());
  if (!trimmed || trimmed->size() < 16 || trimmed->size() > 256) return std::nullopt;
  for (const char c : *trimmed) {
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  }
  return SecretText(*trimmed);
}

}  // namespace

std::optional<ApiCredentials> build_api_credentials(const QString& key_text, const QString& secret_text) {
  auto key = credential_part(key_text);
  if (!key) return std::nullopt;
  auto secret = credential_part(secret_text);
  if (!secret) return std::nullopt;
  return ApiCredentials{std::move(*key), std::move(*secret)};
}

}  // namespace bw
