#include "profile/operations/automation/automation_values.h"

#include <utility>

namespace bw {

ProfileResult<ReviewReference> new_review_reference(std::string request_id, std::uint64_t generation,
                                                    std::uint8_t decision_kind, std::string digest) {
  if (!is_automation_opaque_id(request_id) || !is_automation_digest(digest) || generation < 1) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  return ReviewReference{std::move(request_id), generation, decision_kind, std::move(digest)};
}

}  // namespace bw
