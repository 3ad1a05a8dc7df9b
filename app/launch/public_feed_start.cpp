/*
 * Derives the public feed's endpoints from the client settings and wraps them in a callable that
 * starts one feed per call. What the feeds can share is built once, when the callable is made; the
 * egress is opened anew on each start.
 */
#include "app/launch/public_feed_start.h"

#include <memory>
#include <utility>

#include "client/public_feed/live_feed_adapter.h"
#include "client/public_feed/public_page_source.h"
#include "core/util/clock.h"
#include "profile/nonce_store/public_feed_budget.h"

namespace bw {

PublicFeedEndpoints public_feed_endpoints(const ClientSettings& settings, std::vector<std::string> web_resolve) {
  PublicFeedEndpoints endpoints;
  endpoints.web_origin = settings.mrr_web_origin;
  endpoints.web_agent.ca_bundle_pem = settings.ca_bundle_pem;
  endpoints.web_agent.resolve = std::move(web_resolve);
  // The configuration is moved through the call and assigned back, so the roots and resolve
  // entries set above stay in it.
  endpoints.web_agent = set_product_user_agent(std::move(endpoints.web_agent));
  endpoints.socket = live_feed_config_from_settings(settings);
  return endpoints;
}

PublicFeedStarter make_public_feed_starter(PublicFeedEndpoints endpoints, std::string nonce_store_path,
                                           const Clock* clock) {
  // The page source and connector hold nothing open between fetches, so
  // every feed of this program shares them.
  auto pages = std::make_shared<HttpsPublicPageSource>(endpoints.web_agent, endpoints.web_origin, system_clock());
  auto connector = std::make_shared<LiveFeedSessionConnector>(endpoints.socket);
  return [pages = std::move(pages), connector = std::move(connector), path = std::move(nonce_store_path),
          clock](std::uint64_t deadline) -> Result<std::unique_ptr<PublicFeedState>, FeedOutcome> {
    // Opening waits until a feed is actually started, so making the starter does not touch the
    // store. Whatever the cause of a failure, the caller sees Internal.
    auto egress = open_public_egress(path);
    if (!egress) return Err{FeedOutcome::Internal};
    PublicFeedServices services;
    services.egress = std::move(egress.value());
    // These are copies of the captured shared pointers, which leaves the captures filled for the
    // next start.
    services.pages = pages;
    services.connector = connector;
    services.clock = clock;
    return start_public_feed_supervisors(std::move(services), deadline);
  };
}

}  // namespace bw
