#pragma once
// The round-trip oracle of the selector completion, for its tests and the
// fuzz target of the cutover records: two records equal as JSON values,
// every member, paths byte for byte.

#include "profile/migration/cutover/cutover_completions.h"

namespace bw::cutover_test {

inline bool same_selector_completion(const SelectorCompletion& a, const SelectorCompletion& b) {
  return a.schema == b.schema && a.attempt == b.attempt && a.intent_sha256 == b.intent_sha256 &&
         a.selector.volume_serial == b.selector.volume_serial && a.selector.file_index == b.selector.file_index &&
         a.selector.resolved_path == b.selector.resolved_path && a.metadata_sha256 == b.metadata_sha256;
}

}  // namespace bw::cutover_test
