// The desktop window's start-up and idle costs on the offscreen platform
// with the software renderer:
// - start-up to the first frame: a fresh process, from its spawn until the
//   window has swapped its first frame (the Qt and QML start included);
// - resident memory of that process after a second of idle;
// - resident memory after a demo walk: the window, its profile worker and
//   the public feed pointed at the demo's fakes (served by the bench's own
//   process, as bw_demo_server serves them beside the demo), signed in, every
//   page visited by a click on its tab, then a second of idle; with the
//   parts that hold it: glibc's heap, SQLite's own allocations and this
//   program's resident code pages;
// - one pump tick with no worker and nothing changed.
#include <benchmark/benchmark.h>

// The profile's headers come before Qt's, whose keywords are macros.
#include "app/presentation/rates_fetch.h"
#include "app/storage/storage_admission.h"
#include "app/storage/storage_services.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/service_key.h"
#include "app/worker/sign_in_command.h"
#include "client/http/http_library.h"
#include "client/settings/client_settings.h"
#include "core/util/random.h"
#include "desktop/exchange_rates/display_rates.h"
#include "desktop/exchange_rates/fx_worker.h"
#include "app/launch/account_endpoints.h"
#include "app/launch/demo_settings.h"
#include "app/launch/worker_launch.h"
#include "desktop/startup/heap_upkeep.h"
#include "desktop/startup/run_outcome.h"
#include "desktop/startup/worker_start.h"
#include "desktop/workspace/window_handlers.h"
#include "desktop/tests/item_lookup.h"
#include "platform/locks/named_mutex.h"
#include "platform/time/local_time_texts.h"
#include "testing/demo_server/demo_fakes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QTest>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/startup/window_loader.h"
#include "desktop/window_model.h"
#include "desktop/workspace/event_pump.h"
#include "desktop/workspace/worker_cell.h"
#include "desktop/workspace/workspace_cells.h"

extern char** environ;

namespace {

constexpr const char* kChildFd = "BW_DESKTOP_BENCH_CHILD_FD";
// Set for the walking child: the installation's root folder, and the file
// holding the demo's settings.
constexpr const char* kWalkRoot = "BW_DESKTOP_BENCH_WALK_ROOT";
constexpr const char* kWalkSettings = "BW_DESKTOP_BENCH_WALK_SETTINGS";

std::int64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The resident part of this program's own file mappings (its code and
// read-only data), which the pages the walk ran bring in.
std::int64_t own_program_resident_kib() {
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return -1;
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool own = false;
  std::int64_t kib = 0;
  while (std::getline(maps, line)) {
    const bool header = !line.empty() && std::isxdigit(static_cast<unsigned char>(line.front())) &&
                        line.find(' ') != std::string::npos && line.find(':') > line.find(' ');
    if (header) {
      own = line.size() >= self.size() && line.compare(line.size() - self.size(), self.size(), self) == 0;
    } else if (own && line.rfind("Rss:", 0) == 0) {
      kib += std::strtoll(line.c_str() + 4, nullptr, 10);
    }
  }
  return kib;
}

// Where the resident memory is, mapping by mapping, when the run asks for
// it (BW_BENCH_SMAPS_FILE names the file).
void save_mappings(const char* suffix) {
  const char* path = std::getenv("BW_BENCH_SMAPS_FILE");
  if (path == nullptr) return;
  std::ifstream in("/proc/self/smaps");
  std::ofstream out(std::string(path) + suffix);
  out << in.rdbuf();
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The measured process: the application's window, as start-up makes it.
int run_child(int fd) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  int argc = 1;
  char name[] = "bw_desktop_bench";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  bw::WindowModel model;
  bw::LoadedWindow loaded = bw::load_main_window(model);
  if (loaded.window == nullptr) return 1;
  bw::trim_memory_after_page_changes(model, *loaded.engine);
  bool first = true;
  QObject::connect(loaded.window, &QQuickWindow::frameSwapped, [&] {
    if (!first) return;
    first = false;
    const char frame = 'F';
    write_all(fd, &frame, 1);
    QTimer::singleShot(1000, [&] {
      const std::int64_t kib = resident_kib();
      save_mappings(".fresh");
      write_all(fd, &kib, sizeof kib);
      QGuiApplication::quit();
    });
  });
  loaded.window->show();
  return QGuiApplication::exec();
}


// What the walking child reports: resident memory, and glibc's heap in use,
// freed but kept, and in its own mappings, after a second of idle; then the
// CPU time of the process and of the profile worker's thread over the next
// few seconds of idle.
struct WalkFigures {
  std::int64_t rss_kib = -1;
  std::int64_t heap_in_use = 0;
  std::int64_t heap_free_kept = 0;
  std::int64_t heap_mapped = 0;
  std::int64_t sqlite_in_use = 0;  // SQLite's own allocations: page caches, statements
  std::int64_t program_kib = 0;    // this program's code and data pages
  std::int64_t idle_ns = 0;
  std::int64_t process_cpu_ns = 0;
  std::int64_t worker_cpu_ns = 0;
};

// The CPU time each thread of this process ran (ns, from its schedstat),
// the whole process's and that of the thread named `worker`.
struct ThreadTimes {
  std::int64_t process_ns = 0;
  std::int64_t worker_ns = 0;
};

ThreadTimes thread_times(const std::string& worker) {
  ThreadTimes times;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t ran = 0;
    if (!(schedstat >> ran)) continue;
    times.process_ns += ran;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == worker) times.worker_ns += ran;
  }
  return times;
}

// The event loop for `span`, waiting on events as the program's loop does
// (the window's own pump timer keeps running).
void idle_for(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

// The event loop until `done` or `seconds` of real time.
bool wait_for(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    idle_for(std::chrono::milliseconds(20));
  }
  return done();
}

class Walker {
 public:
  Walker(QQuickWindow* window, bw::WindowModel& model) : window_(window), model_(model) {}

  QQuickItem* shown(const QString& name, int seconds = 20) {
    QQuickItem* target = nullptr;
    wait_for([&] {
      target = bw::testing::find_item(window_->contentItem(), name);
      return target != nullptr && target->isVisible() && target->isEnabled() && target->width() > 0;
    }, seconds);
    return target != nullptr && target->isVisible() && target->isEnabled() ? target : nullptr;
  }
  // A real click in the middle of the named item.
  bool click(const QString& name) {
    QQuickItem* target = shown(name);
    if (target == nullptr) return false;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
  }
  bool type_into(const QString& entry, const std::string& text) {
    QQuickItem* outer = shown(entry);
    QQuickItem* field = outer == nullptr ? nullptr : bw::testing::find_item(outer, QStringLiteral("input"));
    if (field == nullptr) return false;
    field->forceActiveFocus();
    QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window_, Qt::Key_Delete);
    for (const char c : text) QTest::keyClick(window_, c);
    return true;
  }
  // The tab's page, shown and drawn.
  bool visit(const char* tab) {
    if (!click(QStringLiteral("tab ") + QString::fromLatin1(tab))) return false;
    if (!wait_for(
            [&] { return model_.shell().selected_tab() == QString::fromLatin1(tab) && !model_.shell().worker_busy(); },
            20)) {
      return false;
    }
    idle_for(std::chrono::milliseconds(300));
    return true;
  }
  bool status_starts(std::string_view text, int seconds) {
    const QString prefix = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return wait_for([&] { return model_.shell().status_text().startsWith(prefix); }, seconds);
  }

 private:
  QQuickWindow* window_;
  bw::WindowModel& model_;
};

// The demo's road as an owner walks it: the keys saved and signed in from
// Settings, the Market's feed listed, then every other tab clicked, back to
// the Settings page a fresh window opens on. Nothing is priced.
bool walk_demo(Walker& walk, bw::WindowModel& model, const bw::Json& settings) {
  if (!walk.status_starts(bw::dispatch_texts::kCreated, 30)) return false;
  if (!walk.visit("Settings")) return false;
  const std::string key = settings.value("mrr_api_key", std::string());
  const std::string secret = settings.value("mrr_api_secret", std::string());
  if (!walk.type_into(QStringLiteral("api key"), key) || !walk.type_into(QStringLiteral("api secret"), secret)) {
    return false;
  }
  if (!walk.click(QStringLiteral("save credentials"))) return false;
  if (!wait_for([&] { return model.shell().credentials_saved() && !model.shell().worker_busy(); }, 20)) return false;
  if (!walk.click(QStringLiteral("sign in")) || !walk.status_starts(bw::kSignedInText, 30)) return false;
  if (!walk.visit("Market")) return false;
  if (!wait_for([&] { return walk.shown(QStringLiteral("listing entry"), 0) != nullptr; }, 30)) return false;
  for (const char* tab : {"Overview", "Rentals", "Pricing", "History", "Activity", "Help", "About", "Settings"}) {
    if (!walk.visit(tab)) return false;
  }
  return true;
}

// The walking child: the demo build's start-up against the fakes the
// parent serves, with a fresh installation under `root`.
int run_walking_child(int fd, const std::string& root, const std::string& settings_path) {
  if (!bw::start_http_library()) return 1;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  int argc = 1;
  char name[] = "bw_desktop_bench";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);

  auto demo = bw::load_demo_settings(settings_path);
  if (!demo) return 2;
  bw::ClientSettings settings = bw::default_client_settings();
  auto resolve = bw::apply_demo_settings(demo.value(), bw::testing::kDemoServiceKeyBase64, settings);
  if (!resolve) return 3;
  const bw::AccountEndpoints endpoints = bw::account_endpoints(settings, resolve.value());
  const bw::FxSource rates_source = bw::display_rates_source(settings, resolve.value().rates);
  auto fx = bw::DisplayFxWorker::start(
      [rates_source](std::uint64_t now, const std::atomic<bool>& stop) {
        return bw::fetch_display_rates(rates_source, now, stop);
      },
      bw::system_clock(), bw::process_display_rates());
  if (!fx) return 4;

  bw::WindowModel model;
  bw::LoadedWindow loaded = bw::load_main_window(model);
  if (loaded.window == nullptr) return 5;
  bw::trim_memory_after_page_changes(model, *loaded.engine);
  loaded.window->create();

  auto locks = bw::LockDirectory::open(root + "/locks", std::chrono::milliseconds(5));
  if (!locks) return 6;
  const std::string executable = root + "/app/brackenway";
  const bw::StorageServices services{bw::LayoutRegistry(root + "/config"), &locks.value(), 200, &bw::system_random(),
                                     [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
                                     [executable]() -> std::optional<std::string> { return executable; }};
  auto admission = bw::admit_app_storage(std::nullopt, services);
  if (!admission) return 7;
  auto keys = bw::build_service_key_set(bw::testing::kDemoServiceKeyBase64);
  if (!keys) return 8;
  bw::Workspace workspace;
  bw::WindowHandlerSettings handler_settings;
  if (bw::start_profile_worker(model, workspace,
                               bw::launch_profile_worker(std::move(admission.value()), services, root + "/keys",
                                                         std::move(keys.value()), endpoints),
                               handler_settings)) {
    return 9;
  }

  // The program's own pump, as start-up runs it.
  QTimer pump;
  pump.setInterval(100);
  QObject::connect(&pump, &QTimer::timeout, [&model, window = loaded.window, &workspace] {
    const double scale = window->devicePixelRatio();
    const bw::PumpInputs inputs{{window->width() * scale, scale},
                                {bw::process_display_rates().read(), bw::read_unix_seconds()},
                                [](std::uint64_t seconds) { return bw::format_local_datetime(seconds); },
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())};
    bw::pump_worker_events(QPointer<bw::WindowModel>(&model), inputs, workspace);
  });
  pump.start();
  loaded.window->show();

  Walker walk(loaded.window, model);
  const bw::Json account = bw::Json::parse(std::ifstream(settings_path), nullptr, false);
  const bool walked = !account.is_discarded() && walk_demo(walk, model, account);
  WalkFigures figures;
  if (walked) {
    idle_for(std::chrono::seconds(1));
    const struct mallinfo2 heap = ::mallinfo2();
    figures.rss_kib = resident_kib();
    save_mappings(".walk");
    figures.heap_in_use = static_cast<std::int64_t>(heap.uordblks);
    figures.heap_free_kept = static_cast<std::int64_t>(heap.fordblks);
    figures.heap_mapped = static_cast<std::int64_t>(heap.hblkhd);
    figures.sqlite_in_use = static_cast<std::int64_t>(sqlite3_memory_used());
    figures.program_kib = own_program_resident_kib();
    // BW_BENCH_IDLE_SECONDS lengthens the idle window for a profiler, which
    // attaches to the process the line on stderr names.
    const char* idle_seconds = std::getenv("BW_BENCH_IDLE_SECONDS");
    const long idle_span = idle_seconds != nullptr ? std::max(1L, std::strtol(idle_seconds, nullptr, 10)) : 5L;
    if (idle_seconds != nullptr) std::fprintf(stderr, "idle window of process %d starts\n", static_cast<int>(::getpid()));
    const auto start = std::chrono::steady_clock::now();
    const ThreadTimes before = thread_times("brackenway-prof");
    idle_for(std::chrono::seconds(idle_span));
    const ThreadTimes after = thread_times("brackenway-prof");
    figures.idle_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    figures.process_cpu_ns = after.process_ns - before.process_ns;
    figures.worker_cpu_ns = after.worker_ns - before.worker_ns;
  } else {
    std::fprintf(stderr, "walk stopped on %s: %s\n", model.shell().selected_tab().toStdString().c_str(),
                 model.shell().status_text().toStdString().c_str());
  }
  write_all(fd, &figures, sizeof figures);
  pump.stop();
  const bool closed = bw::close_worker_in(workspace.worker);
  loaded.engine.reset();
  fx->stop();
  return walked && closed ? 0 : 10;
}

// Starts this program again as a measured child with `extra` in its
// environment and a pipe it writes on; -1 when it could not start.
pid_t spawn_child(const std::vector<std::string>& extra, int& read_fd) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "BW_DESKTOP_BENCH_", std::strlen("BW_DESKTOP_BENCH_")) != 0) env_texts.emplace_back(*e);
  }
  env_texts.push_back(std::string(kChildFd) + "=" + std::to_string(pipe_fds[1]));
  for (const auto& text : extra) env_texts.push_back(text);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) env_texts.emplace_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, self, nullptr, nullptr, argv, envp.data());
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  read_fd = pipe_fds[0];
  return child;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
  std::vector<double> rss_mib;
  for (auto _ : state) {
    int read_fd = -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = spawn_child({}, read_fd);
    char frame = 0;
    const bool framed = child > 0 && read_all(read_fd, &frame, 1);
    const auto first_frame = std::chrono::steady_clock::now();
    std::int64_t kib = -1;
    const bool measured = framed && read_all(read_fd, &kib, sizeof kib);
    if (read_fd >= 0) ::close(read_fd);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (!measured) {
      state.SkipWithError("the window process gave no first frame");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(first_frame - start).count());
    rss_mib.push_back(static_cast<double>(kib) / 1024.0);
  }
  double sum = 0;
  for (const double v : rss_mib) sum += v;
  state.counters["idle_rss_MiB"] = rss_mib.empty() ? 0 : sum / static_cast<double>(rss_mib.size());
}
BENCHMARK(BM_StartupToFirstFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The demo walk, a few times over; each child is a fresh process with a
// fresh installation, and the fakes serve from this process.
void BM_IdleAfterDemoWalk(benchmark::State& state) {
  std::vector<WalkFigures> runs;
  for (auto _ : state) {
    std::string root = (std::filesystem::temp_directory_path() / "bw-walk-bench-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) {
      state.SkipWithError("no temporary folder");
      return;
    }
    std::filesystem::create_directories(root + "/app");
    const auto now_unix = [] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    bw::testing::DemoFakes fakes(now_unix(), root + "/app/data/profile");
    const std::string settings_path = root + "/demo-settings.json";
    {
      std::ofstream out(settings_path);
      out << fakes.settings().dump();
    }
    // The service's clock follows the wall clock, as the demo server keeps it.
    std::atomic<bool> running{true};
    std::thread clock([&] {
      while (running.load()) {
        fakes.clock().set_wall_seconds(static_cast<std::int64_t>(now_unix()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    int read_fd = -1;
    const pid_t child = spawn_child({std::string(kWalkRoot) + "=" + root,
                                     std::string(kWalkSettings) + "=" + settings_path}, read_fd);
    WalkFigures figures;
    const bool measured = child > 0 && read_all(read_fd, &figures, sizeof figures) && figures.rss_kib > 0;
    if (read_fd >= 0) ::close(read_fd);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    running.store(false);
    clock.join();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    if (!measured || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the demo walk did not finish");
      return;
    }
    runs.push_back(figures);
  }
  const auto mean_mib = [&](auto field) {
    double sum = 0;
    for (const WalkFigures& run : runs) sum += static_cast<double>(field(run));
    return runs.empty() ? 0 : sum / static_cast<double>(runs.size()) / (1024.0 * 1024.0);
  };
  state.counters["idle_rss_MiB"] = mean_mib([](const WalkFigures& f) { return f.rss_kib * 1024; });
  state.counters["heap_in_use_MiB"] = mean_mib([](const WalkFigures& f) { return f.heap_in_use; });
  state.counters["heap_free_kept_MiB"] = mean_mib([](const WalkFigures& f) { return f.heap_free_kept; });
  state.counters["heap_mapped_MiB"] = mean_mib([](const WalkFigures& f) { return f.heap_mapped; });
  state.counters["sqlite_in_use_MiB"] = mean_mib([](const WalkFigures& f) { return f.sqlite_in_use; });
  state.counters["program_pages_MiB"] = mean_mib([](const WalkFigures& f) { return f.program_kib * 1024; });
  // The share of one core at idle after the walk, in percent.
  const auto mean_percent = [&](auto field) {
    double sum = 0;
    for (const WalkFigures& run : runs) sum += 100.0 * static_cast<double>(field(run)) / static_cast<double>(run.idle_ns);
    return runs.empty() ? 0 : sum / static_cast<double>(runs.size());
  };
  state.counters["idle_process_core_percent"] = mean_percent([](const WalkFigures& f) { return f.process_cpu_ns; });
  state.counters["idle_worker_core_percent"] = mean_percent([](const WalkFigures& f) { return f.worker_cpu_ns; });
}
BENCHMARK(BM_IdleAfterDemoWalk)->Iterations(3)->Unit(benchmark::kSecond);

void BM_PumpTickWithNothingToDo(benchmark::State& state) {
  bw::WindowModel model;
  bw::Workspace workspace;
  const QPointer<bw::WindowModel> handle(&model);
  const bw::PumpInputs inputs{{1100, 1}, {}, [](std::uint64_t) { return std::string("2026-12-19 17:30"); }};
  bw::pump_worker_events(handle, inputs, workspace);  // the first tick sets the layout
  for (auto _ : state) {
    bw::pump_worker_events(handle, inputs, workspace);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PumpTickWithNothingToDo)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* fd = std::getenv(kChildFd)) {
    const char* root = std::getenv(kWalkRoot);
    const char* settings = std::getenv(kWalkSettings);
    if (root != nullptr && settings != nullptr) return run_walking_child(std::atoi(fd), root, settings);
    return run_child(std::atoi(fd));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
