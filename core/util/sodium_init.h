#pragma once

namespace bw {
// libsodium must be initialised once before its signing and verifying
// functions are used; safe to call from any thread, any number of times.
void ensure_sodium();
}  // namespace bw
