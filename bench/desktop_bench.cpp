// The desktop window's start-up and idle costs on the offscreen platform
// with the software renderer:
// - start-up to the first frame: a fresh process, from its spawn until the
//   window has swapped its first frame (the Qt and QML start included);
// - resident memory of that process after a second of idle;
// - one pump tick with no worker and nothing changed.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

std::int64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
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
  bool first = true;
  QObject::connect(loaded.window, &QQuickWindow::frameSwapped, [&] {
    if (!first) return;
    first = false;
    const char frame = 'F';
    write_all(fd, &frame, 1);
    QTimer::singleShot(1000, [&] {
      const std::int64_t kib = resident_kib();
      write_all(fd, &kib, sizeof kib);
      QGuiApplication::quit();
    });
  });
  loaded.window->show();
  return QGuiApplication::exec();
}

void BM_StartupToFirstFrame(benchmark::State& state) {
  std::vector<double> rss_mib;
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, kChildFd, std::strlen(kChildFd)) != 0) env_texts.emplace_back(*e);
    }
    env_texts.push_back(std::string(kChildFd) + "=" + std::to_string(pipe_fds[1]));
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) env_texts.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, self, nullptr, nullptr, argv, envp.data());
    ::close(pipe_fds[1]);
    char frame = 0;
    const bool framed = spawned == 0 && read_all(pipe_fds[0], &frame, 1);
    const auto first_frame = std::chrono::steady_clock::now();
    std::int64_t kib = -1;
    const bool measured = framed && read_all(pipe_fds[0], &kib, sizeof kib);
    ::close(pipe_fds[0]);
    int status = 0;
    if (spawned == 0) ::waitpid(child, &status, 0);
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
  if (const char* fd = std::getenv(kChildFd)) return run_child(std::atoi(fd));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
