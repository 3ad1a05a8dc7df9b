#pragma once
// The two API fields of the Settings screen as the worker takes them: the
// pair as the credential rule normalizes it (white space and the separator
// controls U+001C to U+001F trimmed at both ends, then 16 to 256 bytes from
// 0x21 to 0x7E). Every copy of either text is wiped storage.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/secret_bytes.h"

namespace bw {

struct ApiCredentials {
  SecretText key;
  SecretText secret;
};

// Why one field was refused, so that the owner learns which field to type
// again and what to change; a field that passed keeps its text.
enum class ApiFieldFault : std::uint8_t { None, Empty, Space, OtherCharacter, TooShort, TooLong };

struct ApiFieldCheck {
  ApiFieldFault fault = ApiFieldFault::None;
  std::size_t length = 0;  // of the trimmed text, for a length fault
};

struct ApiCredentialsCheck {
  std::optional<ApiCredentials> credentials;  // both fields passed
  ApiFieldCheck key;
  ApiFieldCheck secret;
};

ApiCredentialsCheck check_api_credentials(const QString& key_text, const QString& secret_text);

// The refusal's sentence: `refused` (the fixed rule), then what is wrong
// with each refused field and which field was kept. Holds no part of either
// text.
std::string api_fields_refusal_text(const char* refused, const ApiCredentialsCheck& check);

}  // namespace bw
