#pragma once
// The check of one payload entry of a permitted backup's inventory.

#include <string_view>

namespace bw {

// True when the entry must be refused, tested in this order: a name that is
// not 1 to 128 ASCII letters, digits, '-' or '_'; the name the backup
// reserves for itself; a digest that is not 64 characters 0-9 or a-f.
bool backup_payload_entry_invalid(std::string_view reserved_name, std::string_view name, std::string_view digest);

}  // namespace bw
