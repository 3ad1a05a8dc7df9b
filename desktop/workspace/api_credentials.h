#pragma once
// The two API fields of the Settings screen as the worker takes them: each
// trimmed of white space at both ends, then 16 to 256 bytes from 0x21 to
// 0x7E. The texts go straight into wiping storage.

#include <QString>

#include <optional>

#include "core/util/secret_bytes.h"

namespace bw {

struct ApiCredentials {
  SecretText key;
  SecretText secret;
};

std::optional<ApiCredentials> build_api_credentials(const QString& key_text, const QString& secret_text);

}  // namespace bw
