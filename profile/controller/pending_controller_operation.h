#pragma once
// One open controller operation as the pending tables give it back: the
// record a loaded profile carries, apart from the tables' routines so that
// holders of a loaded profile do not rebuild when those change.

#include <cstdint>
#include <string>

#include "core/controller/saved_mutation.h"

namespace bw {

struct PendingControllerOperation {
  std::string rig_id;
  std::string request_id;
  std::uint64_t generation_prepared = 0;
  SavedMutation mutation;  // decoded with its signed request verified
};

}  // namespace bw
