/*
 * Copies a selector record member by member, so that a reopened staged selector can keep a record
 * of its own beside the caller's.
 */
#include "platform/credentials/selector_record.h"

namespace bw {

// The members are listed by hand: one added to SelectorRecord must be added here too, or the copy
// keeps its default value.
SelectorRecord clone_selector_record(const SelectorRecord& record) {
  SelectorRecord copy;
  copy.schema = record.schema;
  copy.attempt = std::string(record.attempt);
  copy.profile = FileBinding{record.profile.volume_serial, record.profile.file_index,
                             std::string(record.profile.resolved_path)};
  copy.credential = FileBinding{record.credential.volume_serial, record.credential.file_index,
                                std::string(record.credential.resolved_path)};
  copy.temporary = FileBinding{record.temporary.volume_serial, record.temporary.file_index,
                               std::string(record.temporary.resolved_path)};
  copy.destination = std::string(record.destination);
  copy.metadata = std::vector<std::uint8_t>(record.metadata.begin(), record.metadata.end());
  return copy;
}

}  // namespace bw
