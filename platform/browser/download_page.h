#pragma once
// Opening the product's download page in the user's default browser. The
// system never downloads or replaces itself; the owner does that from the page.
//
// Linux stand-in: /usr/bin/xdg-open started by its absolute path (never
// looked up in PATH, which the environment controls), without a shell, with
// the page address as its only argument. Every descriptor above 2 is closed
// in the child, so the started program holds no lock or file of ours.

#include <cstdint>
#include <string_view>

#include "platform/platform_error.h"

namespace bw {

inline constexpr std::string_view kProductPagePath = "/brackenway";
inline constexpr std::string_view kDefaultPageOpener = "/usr/bin/xdg-open";

// "https://" + host + "/brackenway" and nothing else: the host is 1 to 253
// characters of letters, digits, '-' and '.' with an optional ":" port of 1 to 5
// digits; no user part, query or fragment. Anything else is refused, so the
// opener can never be handed a local file or an option.
bool is_product_page_address(std::string_view address);

// Asks `opener` (an absolute path) to open `address`, the page address from
// the settings. Refused before anything starts: Unsafe when the address is
// not a product page address, or when the opener is not a regular file
// executable by someone, owned by `opener_owner` (root unless a test says
// otherwise) and writable by nobody else; InvalidInput for a path that is
// not absolute; NotFound when there is no such file; Io when it cannot be
// started. Returns once the program has been started. It is not waited for:
// an intermediate child exits at once and the opener is left to the system,
// so no thread of ours waits on it.
PlatformStatus open_product_page(std::string_view address, std::string_view opener = kDefaultPageOpener,
                                 std::uint32_t opener_owner = 0);

}  // namespace bw
