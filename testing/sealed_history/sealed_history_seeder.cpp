// The demonstration's profile of sealed price history (scripts/run-demo.sh
// --sealed-history): builds it in the storage of the demonstration's
// application folder before the application first starts there.
//
//   bw_sealed_history_seeder --application FILE [--segments N]
//
// FILE is the demonstration's copy of the program. It runs under the
// demonstration's XDG_CONFIG_HOME and XDG_DATA_HOME, which must be set, so
// that the owner's own protection key and layout value are never read or
// changed. Exit codes: 0 made, 1 failed, 2 usage.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/storage/process_storage.h"
#include "core/protocol/value_formats.h"
#include "core/util/random.h"
#include "platform/protect/user_protection.h"
#include "testing/demo_homes/demo_homes.h"
#include "testing/sealed_history/sealed_history_profile.h"

namespace {

int usage(const std::string& why) {
  std::cerr << "Error: " << why << "\n"
            << "usage: bw_sealed_history_seeder --application FILE [--segments N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string application;
  std::uint32_t segments = bw::testing::kSealedHistorySegments;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (i + 1 >= argc) return usage(word + " needs a value");
    const std::string value = argv[++i];
    if (word == "--application") {
      application = value;
    } else if (word == "--segments") {
      // At least two, so that one old segment can be removed beside the
      // newest, which is always kept.
      const auto n = bw::parse_decimal_id(value);
      if (!n || *n < 2 || *n > 20) return usage("--segments takes 2 to 20");
      segments = static_cast<std::uint32_t>(*n);
    } else {
      return usage("unknown option " + word);
    }
  }
  if (application.empty() || !std::filesystem::path(application).is_absolute()) {
    return usage("--application must name the program by an absolute path");
  }
  if (auto refused = bw::testing::demo_home_refusal()) return usage(*refused);

  auto storage = bw::open_process_storage();
  if (!storage) {
    std::cerr << "Error: " << storage.error().message << "\n";
    return 1;
  }
  bw::StorageServices services = storage.value()->services;
  services.executable_path = [application]() -> std::optional<std::string> { return application; };
  auto key_directory = bw::default_protection_key_directory();
  if (!key_directory) {
    std::cerr << "Error: the protection key's folder is unknown\n";
    return 1;
  }
  const bw::UserProtection protection(key_directory.value(), bw::system_random());
  const auto made = bw::testing::build_sealed_history_profile(services, protection, segments);
  if (!made.error.empty()) {
    std::cerr << "Error: the sealed history profile could not be made: " << made.error << "\n";
    return 1;
  }
  std::cout << "Sealed " << made.segments << " segments of price history into " << made.profile_folder << "\n";
  return 0;
}
