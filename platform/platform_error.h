#pragma once
// The one failure kind of every platform operation. It carries no system
// error number, path or text: callers map the kind to their own sentences.

#include <cstdint>
#include <string_view>

#include "core/util/result.h"

namespace bw {

enum class PlatformError : std::uint8_t {
  NotFound,           // the file, or a directory on its path, does not exist
  Io,                 // any other failed system call; an open object that is no disk file
  InvalidInput,       // a length, size or count outside its bounds; an argument the call cannot take
  Malformed,          // a document's JSON cannot be read, or the document writer fails
  InvalidDocument,    // a document's content breaks its rules
  InvalidCredential,  // a credential text or document is not acceptable
  InvalidNonce,       // the nonces given for a signed marketplace probe are not acceptable
  Unsafe,             // an unsafe path or name, an object of the wrong kind, a bad mutex name
  SystemService,      // data protection or the system random generator failed
  InUse,              // held by another process, or a named-mutex wait ran out of time
  Changed,            // a bound identity differs, or bytes read back differ from those written
  NotBound,           // the binding was dropped by an earlier failed check
  AlreadyExists,      // the file, rename target or layout value to be created exists
  Mismatch,           // an observed result or stored value disagrees with its record
  NoSpace,            // the volume had no room for a write: out of space (ENOSPC) or over a quota (EDQUOT)
};

template <class T>
using PlatformResult = Result<T, PlatformError>;
using PlatformStatus = Status<PlatformError>;

}  // namespace bw
