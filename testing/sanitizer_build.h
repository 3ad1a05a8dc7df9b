#pragma once
// Whether this test build runs under AddressSanitizer. A few tests walk a
// store to one of its lifetime limits; under the sanitizer that takes
// minutes, so they run in the ordinary build only (the same code runs
// under the sanitizer in the smaller tests).

// Defined when a sanitizer owns the heap (AddressSanitizer or
// ThreadSanitizer): a test cannot interpose malloc and free there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BW_SANITIZER_OWNS_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BW_SANITIZER_OWNS_HEAP 1
#endif
#endif

namespace bw::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

}  // namespace bw::testing
