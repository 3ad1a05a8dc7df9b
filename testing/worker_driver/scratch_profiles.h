#pragma once
// New, empty profiles made by the profile layer's own initializer, each in
// a folder of its own under one parent the test owns, for the fakes that
// hand the dispatcher an opened profile.

#include <cstddef>
#include <memory>
#include <string>

#include "app/worker/handle_profile.h"
#include "platform/protect/user_protection.h"
#include "testing/fake_random.h"

namespace bw {

class ScratchProfiles {
 public:
  // `parent` exists and outlives every profile made here.
  explicit ScratchProfiles(std::string parent);
  ScratchProfiles(const ScratchProfiles&) = delete;
  ScratchProfiles& operator=(const ScratchProfiles&) = delete;

  StorageResult<std::unique_ptr<HandleProfile>> make();

 private:
  std::string parent_;
  testing::ScriptedRandom random_;
  UserProtection protection_;
  std::size_t made_ = 0;
};

}  // namespace bw
