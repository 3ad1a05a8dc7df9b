#pragma once
// A profile worker that start-up launched over the admitted storage, handed
// to the window with what it needs for its first command.

#include <filesystem>
#include <memory>
#include <string>

#include "app/interfaces/worker_facade.h"

namespace bw {

struct WorkerLaunch {
  std::unique_ptr<ProfileWorkerFacade> worker;  // none when its thread could not start
  std::string failure;                    // the system's error then
  std::filesystem::path profile_folder;
  bool create_profile = false;    // the first command creates the profile instead of opening it
  bool copy_import_mode = false;  // the admitted storage still has to import an earlier location
};

}  // namespace bw
