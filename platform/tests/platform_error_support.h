#pragma once
// A platform failure kind by its name, for a failed assertion's message.

#include <string_view>

#include "platform/platform_error.h"

namespace bw {

inline std::string_view platform_error_name(PlatformError error) noexcept {
  switch (error) {
    case PlatformError::NotFound: return "NotFound";
    case PlatformError::Io: return "Io";
    case PlatformError::InvalidInput: return "InvalidInput";
    case PlatformError::Malformed: return "Malformed";
    case PlatformError::InvalidDocument: return "InvalidDocument";
    case PlatformError::InvalidCredential: return "InvalidCredential";
    case PlatformError::InvalidNonce: return "InvalidNonce";
    case PlatformError::Unsafe: return "Unsafe";
    case PlatformError::SystemService: return "SystemService";
    case PlatformError::InUse: return "InUse";
    case PlatformError::Changed: return "Changed";
    case PlatformError::NotBound: return "NotBound";
    case PlatformError::AlreadyExists: return "AlreadyExists";
    case PlatformError::Mismatch: return "Mismatch";
    case PlatformError::NoSpace: return "NoSpace";
  }
  return "Unknown";
}

}  // namespace bw
