// The storage binding check that runs before every use of storage, on a
// freshly created app-local storage with no other process contending for
// the storage lock.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/storage/canonical_storage.h"
#include "app/storage/storage_admission.h"
#include "app/storage/storage_binding.h"

namespace {

// `services.locks` points at this object's own `locks`, so a copied or moved BenchStorage would
// refer to the wrong one. `locks` is declared before `services` and therefore outlives it.
struct BenchStorage {
  std::string root;
  std::optional<bw::LockDirectory> locks;
  bw::StorageServices services{bw::LayoutRegistry(""), nullptr, bw::kStorageLockWaitMs, &bw::system_random(), {}, {}};
  std::optional<bw::AdmittedLayout> layout;

  BenchStorage() {
    char pattern[] = "/tmp/bw-storage-bench-XXXXXX";
    // mkdtemp writes the chosen name into `pattern`, which is why it is a writable array. On
    // failure `root` stays empty and the destructor deletes nothing.
    if (::mkdtemp(pattern) == nullptr) return;
    // Symbolic links are resolved once here, so every path built from `root` starts from the real
    // folder.
    root = std::filesystem::canonical(pattern).string();
    std::filesystem::create_directories(root + "/app");
    ::chmod((root + "/app").c_str(), 0700);
    auto opened = bw::LockDirectory::open(root + "/locks");
    if (!opened) return;
    locks = std::move(opened).value();
    services.registry = bw::LayoutRegistry(root + "/config");
    services.locks = &*locks;
    // Every variable reads as unset, so the environment of the run cannot change the layout.
    services.environment = [](std::string_view) { return std::optional<std::string>{}; };
    const std::string executable = root + "/app/brackenway";
    services.executable_path = [executable] { return std::optional<std::string>{executable}; };
    auto admission = bw::admit_app_storage(std::nullopt, services);
    if (!admission) return;
    layout = std::move(admission).value();
    // A layout left in place means that every setup step succeeded, which is the one thing the
    // benchmark tests.
    if (!bw::create_app_local_storage(*layout, services)) layout.reset();
  }
  ~BenchStorage() {
    layout.reset();
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

void BM_CheckStorageBinding(benchmark::State& state) {
  BenchStorage storage;
  if (!storage.layout) {
    state.SkipWithError("storage could not be created");
    return;
  }
  for (auto _ : state) {
    auto checked = bw::check_storage_binding(*storage.layout, storage.services);
    if (!checked) {
      state.SkipWithError("the binding check failed");
      return;
    }
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_CheckStorageBinding)->Unit(benchmark::kMicrosecond);

}  // namespace
