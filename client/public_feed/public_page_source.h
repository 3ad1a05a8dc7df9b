#pragma once
// Where the feed's HTTP threads fetch public pages from. Several threads
// fetch at once; an HTTPS agent serves one thread at a time, so the source
// builds one agent per fetch from a fixed configuration (the trust bundle is
// already read, nothing is opened again).

#include <atomic>
#include <string>

#include "client/http/http_agent.h"
#include "client/public_pages/public_page_fetch.h"
#include "core/util/clock.h"

namespace bw {

class PublicPageSource {
 public:
  virtual ~PublicPageSource() = default;
  // Blocking; called from several threads at once. `cancel` may be watched
  // to end early.
  virtual PublicFetchResult fetch(const PublicRequest& request, const std::atomic<bool>& cancel) = 0;
};

class HttpsPublicPageSource final : public PublicPageSource {
 public:
  // `trust` gives the roots (and, in tests, the resolve entries); its time
  // limits are replaced by the public pages' 1 second.
  HttpsPublicPageSource(HttpAgentConfig trust, std::string origin, const Clock& clock);
  PublicFetchResult fetch(const PublicRequest& request, const std::atomic<bool>& cancel) override;

 private:
  HttpAgentConfig config_;
  std::string origin_;
  const Clock& clock_;
};

// Cancelled without fetching when `cancel` is raised, and Cancelled (the
// page dropped) when it was raised while the fetch ran.
PublicFetchResult fetch_public_page_unless_cancelled(PublicPageSource& source,
                                                     const PublicRequest& request,
                                                     const std::atomic<bool>& cancel);

}  // namespace bw
