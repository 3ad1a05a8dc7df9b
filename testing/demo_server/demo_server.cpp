// The demonstration's stand-ins for the marketplace and the maker's service,
// for `make demo` only (never part of the application): a fake MRR API with
// two rigs and a rental, and the fake service answering sign-in, check-ins,
// rig verification, leases, the signed listing and the pricing half
// (economics, premium, Review, Apply, automatic cycles), and fixed display
// exchange rates, all on 127.0.0.1 with certificates of a test CA made at
// start. The account's rental runs at the wall clock of the start. It writes the
// demonstration's settings (endpoints, resolve entries, the CA bundle, the
// test service key and the fake account's API credentials) to the file
// named by --settings, prints "ready", and serves until SIGINT or SIGTERM.
// With --installation <profile folder> the service accepts that profile's
// installation key (see installation_enrolment.h), and signs it in; with
// --approved-installation <file> the installation that file names instead
// (an earlier installation, for `make demo-upgrade`).
// What a real service keeps between its starts (the account session the
// sign-in granted, the owner economics it acknowledged, its listing
// executions and the rigs' controller leases) is kept in service-state.json
// beside the settings file, so that the next run's restored session is
// known and a run closed while a price change was being settled can still
// be closed by the next; the fake marketplace starts at the demo rigs'
// starting listings each time.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/json/json.h"
#include "testing/demo_server/demo_fakes.h"

namespace {

std::uint64_t now_unix() { return static_cast<std::uint64_t>(std::time(nullptr)); }

bool write_settings(const std::string& path, const bw::Json& settings) {
  // The file names the fake account's credentials: readable by the owner only.
  const mode_t old_mask = ::umask(077);
  std::ofstream out(path, std::ios::trunc);
  ::umask(old_mask);
  out << settings.dump(2) << '\n';
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  std::string settings_path;
  std::string installation_folder;
  std::string approved_file;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--settings") settings_path = argv[i + 1];
    if (std::string_view(argv[i]) == "--installation") installation_folder = argv[i + 1];
    if (std::string_view(argv[i]) == "--approved-installation") approved_file = argv[i + 1];
  }
  if (settings_path.empty()) {
    std::fprintf(stderr, "Error: usage: %s --settings <file>\n", argv[0]);
    return 1;
  }

  // Blocked before any server thread starts, so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The service accepts the demonstration profile's installation when it
  // exists at start; one created later is accepted once it signs in (each
  // sign-in reads the enrolled installation again).
  const std::optional<std::string> profile_folder =
      installation_folder.empty() ? std::nullopt : std::optional<std::string>(installation_folder);
  const std::optional<std::string> approved =
      approved_file.empty() ? std::nullopt : std::optional<std::string>(approved_file);
  const std::string state_file = (std::filesystem::path(settings_path).parent_path() / "service-state.json").string();
  bw::testing::DemoFakes fakes(now_unix(), profile_folder, approved, state_file);
  std::printf("%s\n", fakes.enrolled_at_start() ? "installation enrolled" : "no installation enrolled yet");
  if (!fakes.state_problem().empty()) {
    std::printf("the service's kept state was not read (%s): it starts afresh\n", fakes.state_problem().c_str());
  }
  // The service's clock follows the wall clock: the application uses real time.
  std::atomic<bool> running{true};
  std::thread ticker([&] {
    while (running.load()) {
      fakes.clock().set_wall_seconds(static_cast<std::int64_t>(now_unix()));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  const bw::Json settings = fakes.settings();
  int rc = 0;
  if (!write_settings(settings_path, settings)) {
    std::fprintf(stderr, "Error: cannot write %s\n", settings_path.c_str());
    rc = 1;
  } else {
    std::printf("ready\n");
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
  }
  running.store(false);
  ticker.join();
  return rc;
}
