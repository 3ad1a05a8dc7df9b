/*
 * Forwards credential checks to the platform's credential functions and turns their results into
 * the interface's own pair type, a yes or no, or a trimmed view.
 */
#include "app/interfaces/credential_rule.h"

#include <utility>

#include "platform/credentials/credential_document.h"
#include "platform/credentials/credential_text.h"

namespace bw {

std::optional<NormalizedCredentialPair> normalized_credential_pair(std::string_view api_key,
                                                                  std::string_view api_secret) {
  auto pair = normalize_credential_pair(api_key, api_secret);
  // A refused pair comes back as an empty optional, without a reason.
  if (!pair) return std::nullopt;
  return NormalizedCredentialPair{std::move(pair->api_key), std::move(pair->api_secret)};
}

bool credential_text_passes(std::string_view text) { return normalize_credential_text(text).ok(); }

std::string_view credential_text_trimmed(std::string_view text) { return trim_credential_text(text); }

}  // namespace bw
