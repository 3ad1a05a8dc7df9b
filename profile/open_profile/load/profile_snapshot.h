#pragma once
// The verified profile as one write sees it: the store generation, the
// profile document, and what the load knows beside them.

#include <cstdint>
#include <optional>
#include <string>

#include "profile/documents/profile_document.h"

namespace bw {

using ProfileDocument = Document;

struct ProfileSnapshot {
  std::uint64_t generation = 0;
  ProfileDocument document;
  // The account the profile's credentials belong to, when known.
  std::optional<std::string> account_id;
  // The issuer of the pricing service's challenges, which the saved collect
  // records of the provider context name.
  std::string context_issuer;
};

}  // namespace bw
