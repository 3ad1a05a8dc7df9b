/*
 * Builds digested documents and review references from raw parts, refusing bad input with Corrupt
 * before a value is returned.
 */
#include "profile/operations/automation/automation_values.h"

#include <string_view>
#include <utility>

#include "core/util/sha.h"

namespace bw {

ProfileResult<DigestedDocument> new_digested_document(std::span<const std::uint8_t> document) {
  if (document.empty() || document.size() > kMaxDigestedDocumentBytes) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  DigestedDocument digested{{document.begin(), document.end()}, {}};
  digested.sha256 =
      sha256_hex(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
  // Runs last because it needs both the copied bytes and the digest filled in.
  BW_TRY_STATUS(check_digested_document(digested));
  return digested;
}

ProfileResult<ReviewReference> new_review_reference(std::string request_id, std::uint64_t generation,
                                                    std::uint8_t decision_kind, std::string digest) {
  // Checked before the strings are moved from. `decision_kind` is passed on as given, with no
  // range check here.
  if (!is_automation_opaque_id(request_id) || !is_automation_digest(digest) || generation < 1) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  return ReviewReference{std::move(request_id), generation, decision_kind, std::move(digest)};
}

}  // namespace bw
