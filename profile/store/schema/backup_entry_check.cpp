/*
 * Checks the entry's name before its digest and refuses it at the first test that fails.
 */
#include "profile/store/schema/backup_entry_check.h"

#include "core/util/hex.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {

bool backup_payload_entry_invalid(std::string_view reserved_name, std::string_view name, std::string_view digest) {
  return !is_identifier_token(name) || name == reserved_name || !is_lower_hex(digest, 64);
}

}  // namespace bw
