#pragma once
// The display exchange rates' HTTPS exchange, for the window's rate worker:
// where the rates come from and one GET under that origin. Reading the reply
// is the worker's own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

inline constexpr std::string_view kDefaultRatesOrigin = "https://api.coinbase.com";

// Whom the exchange trusts and how names resolve; the time limit is set per
// attempt.
struct FxTrust {
  std::string ca_bundle_path;  // PEM roots; empty: the system's bundle
  std::string ca_bundle_pem;   // the same bundle already read; used in place of the path when set
  std::vector<std::string> resolve;  // "host:port:address" entries; empty in production
};

struct FxSource {
  std::string origin{kDefaultRatesOrigin};  // an HTTPS origin, without a path
  FxTrust agent;
  // The demonstration's fixed rates, not a real exchange's: the window says so.
  bool demonstration = false;
};

struct RatesReply {
  std::uint16_t status = 0;
  std::optional<std::string> age;  // the Age header
  std::string body;
};

// One GET of `path` with a fresh agent limited to `timeout_seconds`, asking
// for JSON; a body is read only on status 200 and up to `max_body_bytes`.
// Nothing unless the exchange ended with its whole body; raising `stop` ends
// it within about a second. Made below the door, over the client's HTTP agent.
std::optional<RatesReply> fetch_rates_reply(const FxSource& source, std::string_view path,
                                            std::uint32_t timeout_seconds, std::size_t max_body_bytes,
                                            const std::atomic<bool>& stop);

}  // namespace bw
