#include "desktop/startup/run_desktop.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/presentation/rates_fetch.h"
#include "app/storage/process_storage.h"
#include "app/storage/storage_admission.h"
#include "app/storage/storage_recovery.h"
#include "app/storage/storage_services.h"
#include "app/worker/service_key.h"
#include "client/http/http_library.h"
#include "client/settings/settings_file.h"
#include "app/interfaces/worker_facade.h"
#include "platform/process/core_dumps.h"
#include "platform/process/open_file_limit.h"
#include "platform/protect/user_protection.h"
#include "platform/time/local_time_texts.h"
#include "desktop/exchange_rates/display_rates.h"
#include "desktop/exchange_rates/fx_worker.h"
#include "app/launch/account_endpoints.h"
#include "app/launch/demo_settings.h"
#include "app/launch/storage_shown.h"
#include "app/launch/worker_launch.h"
#include "desktop/startup/fatal_messages.h"
#include "desktop/startup/heap_upkeep.h"
#include "desktop/startup/run_outcome.h"
#include "desktop/startup/startup_arguments.h"
#include "desktop/startup/startup_texts.h"
#include "desktop/startup/storage_start.h"
#include "desktop/startup/window_loader.h"
#include "desktop/texts/qt_text.h"
#include "desktop/window_model.h"
#include "desktop/startup/worker_start.h"
#include "desktop/workspace/event_pump.h"
#include "desktop/workspace/window_handlers.h"
#include "desktop/workspace/worker_cell.h"

namespace bw {
namespace {

// The demo build's own code is compiled in every build, so that no build can
// lose what it needs unseen; only `make demo`'s build runs it (and links it).
#ifdef BW_DEMO_BUILD
constexpr bool kDemoBuild = true;
#else
constexpr bool kDemoBuild = false;
#endif

// What the process sets up before anything else runs; the text of what
// failed, if anything did.
std::optional<std::string_view> prepare_process() {
  // The credentials are loaded into this process later: no core file may
  // ever hold them.
  if (!turn_off_core_dumps()) return kCoreDumpsNotOffText;
  // A backup of a profile kept for months opens hundreds of files; where the
  // limit cannot be raised, the program goes on under the session's own.
  (void)raise_open_file_limit();
  // Before anything else touches libcurl: it must start with the wiping
  // allocator, and a program that cannot reach the network must say so.
  if (!start_http_library()) return kHttpLibraryFailedText;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return std::nullopt;
}

// The demonstration's resolve entries; none outside a demo build. The
// demo build alone: the fakes' addresses and test CA from the file the
// demo's start script names replace the settings for the whole process.
std::optional<std::string> apply_demo_build_settings(ClientSettings& settings, EndpointResolve& demo_resolve) {
  if constexpr (kDemoBuild) {
    if (const char* demo_path = std::getenv("BW_DEMO_SETTINGS"); demo_path != nullptr) {
      auto demo = load_demo_settings(demo_path);
      if (!demo) return demo.error();
      auto network = apply_demo_settings(demo.value(), compiled_service_key_text(), settings);
      if (!network) return network.error();
      demo_resolve = std::move(network.value());
    }
  }
  return std::nullopt;
}

// The window's fixed texts: the build it shows and what it offers.
void show_build_identity(QQuickWindow& window, WindowModel& model) {
  if constexpr (kDemoBuild) {
    // The demo build trusts the test service key and is meant for the fakes
    // on this machine: the owner must always see that it is no real session.
    window.setTitle(model.shell().product_name() +
                    QStringLiteral(" \u2014 DEMONSTRATION (fake marketplace on 127.0.0.1)"));
    model.shell().set_demo_notice_text(QStringLiteral(
        "Demonstration: a fake marketplace and a fake pricing service on this computer. No real listing changes."));
  }
  model.about().set_version_text(text_of(kVersionText));
  model.rigs().set_advanced_tools_visible(false);
}

// The data folder beside the executable, as the settings screen names it;
// false when the executable's own path cannot be read.
bool show_data_folder(WindowModel& model) {
  const auto executable = process_executable_path();
  if (!executable) return false;
  const std::filesystem::path executable_folder = std::filesystem::path(*executable).parent_path();
  if (!executable_folder.empty()) {
    model.settings().set_data_folder_text(text_of((executable_folder / "data").string()));
  }
  return true;
}

// The profile storage admitted for this run, or the refusal shown in the
// window (with a hand-over offered where one is possible).
std::optional<AdmittedLayout> admit_storage(WindowModel& model, const std::optional<std::string>& profile_path,
                                            RefusalResult<std::unique_ptr<ProcessStorage>>& storage) {
  if (!storage) {
    show_storage_refusal(model, storage_refusal_view(storage.error()));
    return std::nullopt;
  }
  auto admission = admit_app_storage(profile_path, storage.value()->services);
  if (admission) {
    show_admitted_storage(model, admitted_storage_view(admission.value()));
    return std::move(admission.value());
  }
  show_storage_refusal(model, storage_refusal_view(admission.error()));
  // Only storage that lives in another application folder can be handed
  // over; the recovery re-checks it and that folder's program first.
  const StorageRefusal& refusal = admission.error();
  if (refusal.kind == RefusalKind::CanonicalElsewhere && refusal.application_folder) {
    install_storage_recovery_handler(
        model, *refusal.application_folder,
        [services = &storage.value()->services](const std::string& folder) -> std::optional<std::string> {
          auto recovered = recover_app_storage(folder, *services);
          if (!recovered) return recovered.error().message;
          return std::nullopt;
        });
  }
  return std::nullopt;
}

// The profile worker of the admitted road, started into `workspace`; the
// text of what failed, if anything did.
std::optional<std::string> start_admitted_worker(WindowModel& model, Workspace& workspace, AdmittedLayout admitted,
                                                 ProcessStorage& storage, TrustedKeySet service_keys,
                                                 const ClientSettings& settings, const EndpointResolve& demo_resolve,
                                                 WindowHandlerSettings& handler_settings) {
  auto key_directory = default_protection_key_directory();
  if (!key_directory) return std::string(kProtectionKeyUnknownText);
  const AccountEndpoints endpoints = account_endpoints(settings, demo_resolve);
  return start_profile_worker(model, workspace,
                              launch_profile_worker(std::move(admitted), storage.services,
                                                    std::move(key_directory.value()), std::move(service_keys),
                                                    endpoints),
                              handler_settings);
}

// The pump runs on both storage roads so that compact mode follows the
// window's width on each.
void start_event_pump(QTimer& pump, WindowModel& model, QQuickWindow* window, Workspace& workspace) {
  pump.setInterval(100);
  QObject::connect(&pump, &QTimer::timeout, [model_handle = QPointer<WindowModel>(&model),
                                             window_handle = QPointer<QQuickWindow>(window), &workspace] {
    if (window_handle.isNull()) return;
    const double scale = window_handle->devicePixelRatio();
    const PumpInputs inputs{{window_handle->width() * scale, scale},
                            {process_display_rates().read(), read_unix_seconds()},
                            [](std::uint64_t seconds) { return format_local_datetime(seconds); },
                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())};
    pump_worker_events(model_handle, inputs, workspace);
  });
  pump.start();
}

}  // namespace

int run_desktop(int argc, char** argv) {
  install_fatal_message_handler();
  if (auto failed = prepare_process()) return fail_quoted(*failed);

  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const auto startup = read_startup_arguments(arguments);
  if (!startup) return fail_quoted(startup.error());

  // The addresses the program talks to: built in, or from the settings file
  // beside the executable.
  auto settings = load_settings_beside_executable();
  if (!settings) return fail_quoted(settings_error_text(settings.error()));
  EndpointResolve demo_resolve;
  if (auto failed = apply_demo_build_settings(settings.value(), demo_resolve)) return fail_quoted(*failed);

  // The display rates are fetched for the whole life of the process, on
  // either storage road; the worker is stopped last, after the window.
  const FxSource rates_source = display_rates_source(settings.value(), demo_resolve.rates);
  auto fx = DisplayFxWorker::start(
      [rates_source](std::uint64_t now, const std::atomic<bool>& stop) {
        return fetch_display_rates(rates_source, now, stop);
      },
      system_clock(),
      process_display_rates());
  if (!fx) return fail_quoted(fx.error().message());

  // Qt gets the program's name only: options such as -platform or -style in
  // the owner's command line must never reach it.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QGuiApplication application(qt_argc, qt_argv);
  // The window's icon is the same picture as the sidebar's logo.
  QGuiApplication::setWindowIcon(QIcon(QString::fromLatin1(kProductLogoResource)));

  // The model outlives the engine, which releases the window first.
  WindowModel model;
  LoadedWindow loaded = load_main_window(model);
  QQuickWindow* window = loaded.window;
  if (window == nullptr) return fail_quoted(kWindowNotCreatedText);
  trim_memory_after_page_changes(model, *loaded.engine);
  // Asked for once, here, so that a backend that cannot give a window fails
  // at start-up and not later inside a binding.
  window->create();
  if (window->handle() == nullptr) return fail_quoted(kWindowNotCreatedText);
  show_build_identity(*window, model);
  if (!show_data_folder(model)) return fail_quoted(kExecutableUnknownText);

  auto storage = open_process_storage();
  std::optional<AdmittedLayout> admitted = admit_storage(model, startup->profile_path, storage);

  // Only the admitted road has a profile worker; without one the cell stays
  // empty and every command is dropped.
  Workspace workspace;
  WorkerCell& worker = workspace.worker;
  WindowHandlerSettings handler_settings;
  handler_settings.download_page_address = settings.value().download_page;
  // The About screen names the same address that its download button opens.
  model.about().set_download_page_address(text_of(handler_settings.download_page_address));
  auto service_keys = build_service_key_set(compiled_service_key_text());
  if (admitted && !service_keys) {
    model.shell().set_status_text(text_of(kNoServiceKeyText));
  } else if (admitted) {
    if (auto failed = start_admitted_worker(model, workspace, std::move(*admitted), *storage.value(),
                                            std::move(service_keys.value()), settings.value(), demo_resolve,
                                            handler_settings)) {
      return fail_quoted(*failed);
    }
  }

  QTimer pump;
  start_event_pump(pump, model, window, workspace);

  window->show();
  const int loop = QGuiApplication::exec();
  pump.stop();
  const bool worker_ended_normally = close_worker_in(worker);
  loaded.engine.reset();
  return exit_code_after_run(loop, worker_ended_normally);
}

}  // namespace bw
