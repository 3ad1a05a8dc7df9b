#pragma once
// The snapshot's record of an owned rig and of the account's currencies, as
// the owner read returned them.

#include <vector>

#include "app/interfaces/worker_views.h"
#include "client/mrr/owner_records.h"

namespace bw {

KnownRig known_rig_of(const OwnedRig& rig);
std::vector<KnownCurrency> known_currencies_of(const std::vector<CurrencyAvailability>& currencies);

}  // namespace bw
