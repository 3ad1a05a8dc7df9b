#pragma once
// Makes a text that came from the marketplace or the pricing service safe to
// show: a text that looks like it carries a credential, a renter's identity,
// an IP address, a UUID or an e-mail address is replaced whole; any other is
// reduced to one line of at most 160 characters without control characters.

#include <string>
#include <string_view>

namespace bw {

inline constexpr std::string_view kRedactedProviderContent = "[redacted provider content]";
inline constexpr std::string_view kRedactedWord = "[redacted]";
inline constexpr std::string_view kUnavailableText = "Unavailable";

// Never fails. Bytes that are not UTF-8 are read as U+FFFD, so the result is
// always valid UTF-8.
std::string redact_provider_text(std::string_view text);

// An IPv4 address, a UUID or an e-mail-like word, once trimmed to the token
// characters (ASCII letters and digits, '-', '.', '@').
bool is_sensitive_token(std::string_view token);

}  // namespace bw
