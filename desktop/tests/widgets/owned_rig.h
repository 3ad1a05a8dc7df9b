#pragma once
// An owned rig as the owner account read gives it: available, listed,
// online, with one BTC price.

#include <string>
#include <utility>

#include "app/interfaces/worker_views.h"

namespace bw::testing {

inline KnownRig owned_rig(std::string id, std::string name) {
  KnownRig rig{std::move(id), std::move(name), "sha256"};
  rig.status = "available";
  rig.listed = true;
  rig.online = true;
  rig.prices = {{"BTC", "0.0001", "TH/day"}};
  return rig;
}

}  // namespace bw::testing
