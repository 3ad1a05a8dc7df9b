#pragma once
// The checked constructors of the values the automation writes carry. Each
// builds nothing on failure; the automation changes run the same checks
// again, so a value built some other way is refused there with the same
// kind. new_cycle_reference and new_automation_review are the automation
// store's own (cycle_records.h, automation_records.h).

#include <cstdint>
#include <span>
#include <string>

#include "profile/automation/tables/automation_records.h"
#include "profile/profile_error.h"

namespace bw {

// 1 to 4,194,304 bytes (else Corrupt) with their lowercase hex SHA-256.
ProfileResult<DigestedDocument> new_digested_document(std::span<const std::uint8_t> document);

// A reviewed request as the pricing runtime refers to it.
struct ReviewReference {
  std::string request_id;
  std::uint64_t generation = 0;
  std::uint8_t decision_kind = 0;
  std::string digest;

  friend bool operator==(const ReviewReference&, const ReviewReference&) = default;
};

// request_id 1 to 128 of A-Z a-z 0-9 - _, digest 64 of 0-9 a-f and
// generation at least 1; else Corrupt.
ProfileResult<ReviewReference> new_review_reference(std::string request_id, std::uint64_t generation,
                                                    std::uint8_t decision_kind, std::string digest);

}  // namespace bw
