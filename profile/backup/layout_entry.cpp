/*
 * Answers from the payload list alone, without opening a file; the first selector entry decides
 * and later ones are not looked at.
 */
#include "profile/backup/layout_entry.h"

#include <variant>

namespace bw {

StorageResult<std::optional<LayoutEntryCopy>> find_layout_entry(const std::vector<PayloadEntry>& entries) {
  for (const PayloadEntry& entry : entries) {
    if (entry.role != PayloadRole::Selector) continue;
    if (std::holds_alternative<AbsentObserved>(entry.coverage)) return std::optional<LayoutEntryCopy>();
    const auto* copy = std::get_if<OpaqueCopyCoverage>(&entry.coverage);
    // A null pointer means the coverage is neither an absence nor a copy.
    if (copy == nullptr || !copy->verified) return storage_error(StorageErrorKind::Changed);
    return std::optional<LayoutEntryCopy>(LayoutEntryCopy{copy->source, copy->sha256});
  }
  return storage_error(StorageErrorKind::Changed);
}

}  // namespace bw
