#pragma once
// The one-byte failure kinds of the controller lease code: signing lease,
// release and reconcile requests, saving them, and checking the service's
// signed replies.

#include <cstdint>

#include "core/util/result.h"

namespace bw {

enum class ControllerFailure : std::uint8_t {
  NoEntropy = 0,     // the system random source failed; no request exists
  Invalid = 1,       // an input or record breaks a rule or a size limit
  Malformed = 2,     // JSON text, a value tree or canonical JSON cannot be read or made
  BadSignature = 3,  // unknown signing key, unusable signature text, failed verification
  Mismatch = 4,      // a reply member does not have the value the request requires
};

// The same kinds under the name the lease operations use.
using LeaseError = ControllerFailure;

template <class T>
using ControllerResult = Result<T, ControllerFailure>;
using ControllerStatus = Status<ControllerFailure>;

inline std::uint8_t code_of(ControllerFailure failure) { return static_cast<std::uint8_t>(failure); }

}  // namespace bw
