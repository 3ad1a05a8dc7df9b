#pragma once
// The demonstration build's settings (`make demo` only): where the fake
// marketplace and the fake maker's service listen on this machine, the test
// CA that signed their certificates and the test service key, as the demo
// server writes them. Only a demo build reads them, at start-up, from the
// file the start script names; they replace the program's addresses and
// trusted roots for the whole process.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/settings/client_settings.h"
#include "core/util/result.h"
#include "app/launch/account_endpoints.h"

namespace bw {

inline constexpr std::size_t kMaxDemoSettingsBytes = 65'536;

struct DemoSettings {
  std::string mrr_api_base;     // normalised as the settings file's
  std::string mrr_resolve;      // "host:port:127.0.0.1", host and port those of the base
  std::string service_origin;   // normalised as the settings file's
  std::string service_resolve;  // "host:port:127.0.0.1", host and port those of the origin
  std::string ca_bundle;        // an absolute path
  std::string service_key;      // standard base64 of the 32-byte Ed25519 key
  // The fake live feed on 127.0.0.1 ("localhost", the demo CA's name for it).
  std::uint16_t live_feed_port = 0;
  // The fake exchange-rate service the display estimates are fetched from.
  std::string exchange_rate_origin;   // normalised as the settings file's
  std::string exchange_rate_resolve;  // "host:port:127.0.0.1", host and port those of the origin
};

// One strict JSON object with exactly the members the demo server writes:
// "demonstration" (true), the eight texts of DemoSettings, "live_feed_port" (a
// port number), and the fake
// account's "mrr_api_key" and "mrr_api_secret" (texts), which are for the
// owner to type in and are never kept. The error is one line naming the
// member, e.g. "demo settings: mrr_resolve: not a loopback entry".
Result<DemoSettings, std::string> parse_demo_settings(std::string_view text);

// Reads and parses the file at `path` (at most kMaxDemoSettingsBytes) under
// the settings file's checks: no symbolic link, nobody else may write it.
Result<DemoSettings, std::string> load_demo_settings(const std::string& path);

// Puts the demonstration's addresses (the exchange-rate origin too) and its
// CA bundle (read under the same checks) into `settings` and gives the
// resolve entries that lead the fakes'
// host names to loopback (without them they would go to the system's
// resolver). The key the settings name must be the one the build trusts:
// the file can point the program at the fakes, never make it trust another
// key.
Result<EndpointResolve, std::string> apply_demo_settings(const DemoSettings& demo, std::string_view build_service_key,
                                                         ClientSettings& settings);

}  // namespace bw
