#pragma once
// Delegated /whoami and /rig/mine reads in their form only, under the fake
// marketplace's key, for a fake service that checks nothing but their shape.

#include <string>
#include <string_view>

#include "core/ownership/provider_prove.h"

namespace bw::testing {

inline DelegatedOwnershipReads shape_only_delegated_reads() {
  DelegatedOwnershipReads reads;
  reads.api_key = SecretText(std::string_view("fakeMrrKey0123456789abcdef"));
  reads.whoami = {"1001", SecretText(std::string(40, '1'))};
  reads.rig_mine = {"1002", SecretText(std::string(40, '2'))};
  return reads;
}

}  // namespace bw::testing
