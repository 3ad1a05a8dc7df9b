#pragma once
// Opening the product's download page in the user's default browser. The
// system never downloads or replaces itself; the owner does that from the page.
//
// Linux stand-in: xdg-open started with posix_spawnp, without a shell, with
// the page address as its only argument. Every descriptor above 2 is closed
// in the child, so the started program holds no lock or file of ours.

#include <string_view>

#include "platform/platform_error.h"

namespace bw {

inline constexpr std::string_view kProductPagePath = "/brackenway";
inline constexpr std::string_view kDefaultPageOpener = "xdg-open";

// "https://" + host + "/brackenway" and nothing else: the host is 1 to 253
// characters of letters, digits, '-' and '.' with an optional ":" port of 1 to 5
// digits; no user part, query or fragment. Anything else is refused, so the
// opener can never be handed a local file or an option.
bool is_product_page_address(std::string_view address);

// Asks `opener` (a program name looked up in PATH, or a path) to open
// `address`, the page address from the settings. Unsafe when the address is
// not a product page address (nothing is started); Io when the program cannot
// be started. Returns once the program has been started; it is reaped in the
// background.
PlatformStatus open_product_page(std::string_view address,
                                 std::string_view opener = kDefaultPageOpener);

}  // namespace bw
