#pragma once
// The rule for an MRR API key or API secret, as the owner types it and as a
// credential document holds it: surrounding white space removed, then 16 to
// 256 bytes of printable ASCII without the space.

#include <string>
#include <string_view>

#include "core/util/secret_bytes.h"
#include "platform/platform_error.h"

namespace bw {

inline constexpr std::size_t kMinCredentialTextBytes = 16;
inline constexpr std::size_t kMaxCredentialTextBytes = 256;

// The part of `text` between its leading and trailing Unicode White_Space
// characters and separator controls U+001C to U+001F. Only the characters at
// the two ends are decoded, so no copy of the text is made.
std::string_view trim_credential_text(std::string_view text);

// Removes leading and trailing Unicode White_Space characters and the four
// separator controls U+001C to U+001F, then checks the rest. Returns a new
// copy; InvalidCredential when the rest breaks the rule. The input is borrowed
// and left as it is.
PlatformResult<SecretText> normalize_credential_text(std::string_view text);

// The same rule for a text the caller hands over: whatever the outcome, the
// given text's storage is overwritten with zeros over its whole capacity and
// released; the result is a separate copy.
PlatformResult<SecretText> normalize_owned_credential_text(std::string&& text);
PlatformResult<SecretText> normalize_owned_credential_text(SecretText&& text);

}  // namespace bw
