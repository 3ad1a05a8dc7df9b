#pragma once
// A pacing wait that runs the test's own step (moving the test clocks,
// changing the fake marketplace meanwhile) in place of real time; the stop
// is the step's to ignore.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "app/common/pacing_wait.h"

namespace bw::testing {

template <class Step>
class ScriptedPacingWait final : public PacingWait {
 public:
  explicit ScriptedPacingWait(Step step) : step_(std::move(step)) {}
  bool wait(std::uint64_t seconds, const std::atomic<bool>&) const override { return step_(seconds); }

 private:
  mutable Step step_;
};

// `step(seconds)` answers whether the wait ran to its end.
template <class Step>
std::unique_ptr<PacingWait> scripted_pacing_wait(Step step) {
  return std::make_unique<ScriptedPacingWait<Step>>(std::move(step));
}

}  // namespace bw::testing
