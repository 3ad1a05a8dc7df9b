#pragma once
// The rule every MRR API key and secret obeys, for the window's check of the
// pair the owner typed before it goes to the worker: both ends trimmed of
// White_Space and the separator controls U+001C to U+001F, then 16 to 256
// bytes from ! to ~. The window reaches the rule through here only.

#include <optional>
#include <string_view>

#include "core/util/secret_bytes.h"

namespace bw {

struct NormalizedCredentialPair {
  SecretText api_key;
  SecretText api_secret;
};

// The two texts after the rule, key first; nothing when either breaks it.
// Every copy made of either text is wiped storage.
std::optional<NormalizedCredentialPair> normalized_credential_pair(std::string_view api_key,
                                                                  std::string_view api_secret);
// Whether one text passes the rule.
bool credential_text_passes(std::string_view text);
// The part of `text` between the ends the rule trims; no copy is made.
std::string_view credential_text_trimmed(std::string_view text);

}  // namespace bw
