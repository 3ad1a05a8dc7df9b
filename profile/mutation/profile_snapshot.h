#pragma once
// The verified profile as one write sees it: the store generation and the
// members of the profile document that a mutation may change, with the
// installation identity the document binds. The full document record and
// its writer stand beside it; until they do, the row writer of a write
// receives this snapshot.

#include <cstdint>
#include <optional>
#include <string>

#include "profile/documents/presentation_settings.h"
#include "profile/documents/update_history.h"
#include "profile/economics/economics_head.h"
#include "profile/price_journal_head/journal_head.h"
#include "profile/signed_records/identity_binding.h"

namespace bw {

struct ProfileDocument {
  IdentityBinding identity;
  std::optional<std::string> account_id;
  PresentationSettings presentation;
  std::uint8_t automatic_updates = 0;
  UpdateHistory updates;
  std::optional<JournalHead> provider_price_journal_head;
  std::optional<economics::JournalHead> economics_journal_head;
};

struct ProfileSnapshot {
  std::uint64_t generation = 0;
  ProfileDocument document;
};

}  // namespace bw
