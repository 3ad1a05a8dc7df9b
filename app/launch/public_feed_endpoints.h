#pragma once
// Where the public market feed reaches the marketplace without an account
// key: its public web site for the market and rig list pages, and the live
// socket, both from the program's settings.

#include <string>
#include <vector>

#include "client/http/http_agent.h"
#include "client/live_feed/live_feed_session.h"
#include "client/settings/client_settings.h"

namespace bw {

struct PublicFeedEndpoints {
  std::string web_origin;     // "https://host[:port]", as the settings normalised it
  HttpAgentConfig web_agent;  // trusted roots and, in a demonstration, resolve entries
  LiveFeedConfig socket;
};

// The feed's addresses and trust from `settings`; `web_resolve` are the
// agent's resolve entries (empty but in a demonstration).
PublicFeedEndpoints public_feed_endpoints(const ClientSettings& settings, std::vector<std::string> web_resolve = {});

}  // namespace bw
