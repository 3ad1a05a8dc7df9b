/*
 * Fetches public pages over HTTPS with a fresh agent per call, and wraps a page source with cancel
 * checks. The HTTPS source leaves the cancel flag unread, so the wrapper's checks before and after
 * the fetch are what turn a raised flag into Cancelled.
 */
#include "client/public_feed/public_page_source.h"

#include <utility>

namespace bw {

HttpsPublicPageSource::HttpsPublicPageSource(HttpAgentConfig trust, std::string origin,
                                             const Clock& clock)
    : config_(std::move(trust)), origin_(std::move(origin)), clock_(clock) {
  config_.timeout_seconds = kPublicFetchTimeoutSeconds;
}

PublicFetchResult HttpsPublicPageSource::fetch(const PublicRequest& request,
                                               const std::atomic<bool>&) {
  HttpAgent agent = build_http_agent_with_config(config_);
  return fetch_public_page(agent, origin_, clock_, request);
}

PublicFetchResult fetch_public_page_unless_cancelled(PublicPageSource& source,
                                                     const PublicRequest& request,
                                                     const std::atomic<bool>& cancel) {
  const PublicFetchError cancelled{PublicFetchErrorKind::Cancelled};
  if (cancel.load(std::memory_order_acquire)) return Err{cancelled};
  PublicFetchResult result = source.fetch(request, cancel);
  // Checked whatever result holds, so an error from the source is also reported as Cancelled once
  // the flag is up.
  if (cancel.load(std::memory_order_acquire)) return Err{cancelled};
  return result;
}

}  // namespace bw
