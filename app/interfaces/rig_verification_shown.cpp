/*
 * Flattens the verification's numbers and rigs into one comparable string; rig order counts, so
 * the same rigs reordered give another key.
 */
#include "app/interfaces/rig_verification_shown.h"

#include <cstdint>
#include <optional>

namespace bw {
namespace {

// "ab" then "c" gives 2:ab1:c, while "a" then "bc" gives 1:a2:bc.
void append_key_text(std::string& key, std::string_view text) {
  key += std::to_string(text.size());
  key += ':';
  key += text;
}

// An absent number becomes "-", distinct from 0, and the closing ";" keeps 1, 23 apart from 12, 3.
void append_key_number(std::string& key, const std::optional<std::uint64_t>& number) {
  key += number ? std::to_string(*number) : std::string("-");
  key += ';';
}

}  // namespace

std::string shown_verification_key(const SharedStatus& status) {
  std::string key;
  append_key_number(key, status.verification_first);
  append_key_number(key, status.verification_second);
  append_key_number(key, status.verification_third);
  append_key_number(key, status.rig_evidence.size());
  for (const RigEvidenceEntry& entry : status.rig_evidence) {
    append_key_text(key, entry.rig_id);
    append_key_text(key, entry.name);
    append_key_text(key, entry.algorithm);
  }
  return key;
}

}  // namespace bw
