#include "desktop/startup/run_outcome.h"

#include <string>

#include "desktop/startup/startup_texts.h"

namespace bw {

int fail_quoted(std::string_view text, std::FILE* errors) {
  std::fprintf(errors, "Error: \"%.*s\"\n", static_cast<int>(text.size()), text.data());
  return 1;
}

bool close_worker_in(WorkerCell& worker) {
  auto handle = worker.take();
  if (!handle) return true;
  return handle->close();
}

int exit_code_after_run(int loop_code, bool worker_ended_normally, std::FILE* errors) {
  if (!worker_ended_normally) return fail_quoted(kWorkerStoppedUnexpectedlyText, errors);
  if (loop_code == 0) return 0;
  // Qt's loop carries no error text of its own, only the code it was ended with.
  return fail_quoted(std::string(kEventLoopFailedText) + std::to_string(loop_code), errors);
}

}  // namespace bw
