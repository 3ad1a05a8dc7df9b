#pragma once
// The display rates' source as the client settings name it, for the
// composition root; the exchange itself is fetch_rates_reply's.

#include <string>
#include <vector>

#include "app/interfaces/rates_exchange.h"
#include "client/settings/client_settings.h"

namespace bw {

// The settings' exchange-rate origin over their CA bundle, with `resolve`
// entries (a demonstration's loopback fake, whose rates are its fixed ones;
// none otherwise).
FxSource display_rates_source(const ClientSettings& settings, std::vector<std::string> resolve = {});

}  // namespace bw
