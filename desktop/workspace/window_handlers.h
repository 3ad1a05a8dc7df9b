#pragma once
// Installs the handlers of every window callback of the admitted road. Each
// reaches the worker only through the workspace's cells; none touches a QML
// item.

#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/window_model.h"
#include "desktop/workspace/workspace_cells.h"

namespace bw {

// Asks the system to open a web page; true when it did.
using PageOpener = std::function<bool(std::string_view address)>;

struct WindowHandlerSettings {
  bool copy_import_mode = false;     // fixed at start-up from the storage admission
  std::string download_page_address;  // the official download page
  PageOpener open_page;               // none: the platform's browser
};

// Opens the official download page; the result line goes to the About
// screen. Nothing is downloaded.
void handle_open_download_page(const QPointer<WindowModel>& window, const WindowHandlerSettings& settings);

// Re-checks the storage that a refusal named and starts the application
// there; the refusal's message, or nothing once it started.
using StorageRecovery = std::function<std::optional<std::string>(const std::string& application_folder)>;

// The one handler of the refused road: a refusal goes to the status line,
// success changes nothing here (the other application starts).
void handle_recover_storage(const QPointer<WindowModel>& window, const std::string& application_folder,
                            const StorageRecovery& recover);
void install_storage_recovery_handler(WindowModel& window, std::string application_folder, StorageRecovery recover);

// Replaces any handlers installed before. The workspace and the settings
// must outlive the window's callbacks.
void install_window_handlers(WindowModel& window, Workspace& workspace, const WindowHandlerSettings& settings);

}  // namespace bw
