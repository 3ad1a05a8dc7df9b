#include "core/controller/controller_shared.h"

#include <utility>

#include "core/protocol/request_id.h"

namespace bw {

ControllerResult<std::string> draw_controller_request_id(RandomSource& random) {
  auto id = draw_request_id(random);
  if (!id) return Err{ControllerFailure::NoEntropy};
  return std::move(*id);
}

}  // namespace bw
