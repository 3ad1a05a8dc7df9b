// The demonstration's stand-ins for the marketplace and the maker's service,
// for `make demo` only (never part of the application): a fake MRR API with
// two rigs and a rental, and the fake service answering check-ins, both on
// 127.0.0.1 with certificates of a test CA made at start. It writes the
// demonstration's settings (endpoints, resolve entries, the CA bundle, the
// test service key and the fake account's API credentials) to the file
// named by --settings, prints "ready", and serves until SIGINT or SIGTERM.
// With --installation <profile folder> the service accepts that profile's
// installation key (see installation_enrolment.h), and signs it in.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/checkin_script.h"
#include "testing/demo_server/installation_enrolment.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/session_start_script.h"
#include "testing/net/scripted_websocket_peer.h"
#include "testing/net/test_pki.h"

namespace {

// The public half of the test service key, as the demo build is configured
// with it (base64 of the 32 key bytes).
constexpr const char* kTestServiceKeyBase64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// The live feed's conversation for each connection: the Engine.IO open and
// socket.io connect, the version, then (once the client has registered and
// joined) two rentals: a public listing's rig and the demo account's first
// rig. The peer then stays silent, so the client ends the socket at its idle
// limit and reconnects, and each connection brings the rentals again.
std::vector<bw::testing::PeerStep> live_feed_script() {
  using bw::testing::PeerStep;
  using bw::testing::server_text;
  const auto rental = [](const char* rig) {
    return server_text(std::string(R"(42["pub_rental_start",{"algo":"sha256","algoname":"SHA256","rigid":")") + rig +
                       R"("}])");
  };
  return {PeerStep::send(server_text(
              R"(0{"sid":"demo","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})")),
          PeerStep::pause_for(std::chrono::milliseconds(300)),
          PeerStep::send(server_text(R"(40{"sid":"demo-c"})") + server_text(R"(42["version",1000])")),
          PeerStep::pause_for(std::chrono::milliseconds(700)), PeerStep::send(rental("100") + rental("101"))};
}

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
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--settings") settings_path = argv[i + 1];
    if (std::string_view(argv[i]) == "--installation") installation_folder = argv[i + 1];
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

  bw::testing::TestPki pki;
  bw::testing::FakeMrr mrr(pki);
  const bw::Json rig_a = bw::testing::FakeMrr::sample_rig("101", mrr.account().owner);
  bw::Json rig_b = bw::testing::FakeMrr::sample_rig("102", mrr.account().owner);
  rig_b["name"] = "Demo rig two";
  mrr.put_rig(rig_a);
  mrr.put_rig(rig_b);
  mrr.put_rental(bw::testing::FakeMrr::sample_rental("9001", rig_a));

  // The service's clock follows the wall clock: the application uses real time.
  auto clock = std::make_shared<bw::testing::ServiceTestClock>(now_unix());
  // The service accepts the demonstration profile's installation when it
  // exists at start; one created later is accepted once it signs in.
  bw::testing::FakeServiceSession session = bw::testing::test_service_session();
  const auto enrolled = installation_folder.empty()
                            ? std::nullopt
                            : bw::testing::read_enrolled_installation(installation_folder);
  if (enrolled) session.installation_key = *enrolled;
  std::printf("%s\n", enrolled ? "installation enrolled" : "no installation enrolled yet");
  bw::testing::FakeService service(pki, clock, session);
  bw::testing::FakeCheckinService checkins(service);
  // The profile is created by the first run after this server started, so
  // each sign-in reads the enrolled installation again (one small file):
  // the very first run signs in without a restart.
  bw::testing::ApprovedInstallation approved;
  if (!installation_folder.empty()) {
    approved = [installation_folder] { return bw::testing::read_enrolled_installation(installation_folder); };
  }
  bw::testing::FakeSessionStartService sign_ins(service, approved);
  // The marketplace's live feed, on loopback under the name the test CA
  // certifies for it.
  bw::testing::ScriptedWebSocketPeer live_feed(pki.issue("localhost"), live_feed_script());
  std::atomic<bool> running{true};
  std::thread ticker([&] {
    while (running.load()) {
      clock->set(now_unix());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  bw::Json settings = {
      {"demonstration", true},
      {"mrr_api_base", mrr.api_base()},
      {"mrr_resolve", mrr.resolve_entry()},
      {"service_origin", service.origin()},
      {"service_resolve", service.resolve_entry()},
      {"ca_bundle", pki.ca_bundle_path()},
      {"service_key", kTestServiceKeyBase64},
      {"mrr_api_key", mrr.account().api_key},
      {"mrr_api_secret", mrr.account().api_secret},
      {"live_feed_port", live_feed.port()},
  };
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
