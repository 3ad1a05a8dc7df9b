#pragma once
// The texts of the bounded writers' failures, as their tests name them.

#include <string_view>

#include "profile/side_records/bounded_json_size.h"

namespace bw {

inline std::string_view bounded_json_failure_text(BoundedJsonFailure failure) noexcept {
  switch (failure) {
    case BoundedJsonFailure::InventoryLimit: return "inventory_limit";
    case BoundedJsonFailure::ManifestLimit: return "manifest_limit";
    case BoundedJsonFailure::InvalidPath: return "path contains invalid UTF-8 characters";
    case BoundedJsonFailure::InvalidText: return "text contains invalid UTF-8 characters";
  }
  return "inventory_limit";
}

}  // namespace bw
