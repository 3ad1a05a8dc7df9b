#pragma once
// The window's status line between the owner's own outcomes and the
// worker's background publications. A sentence that answers the owner (a
// command's completion, or a refusal a handler wrote straight into the
// window) stays readable for `kOwnOutcomeHold`: the account tick and the
// automatic cycle publish every few seconds, and their pacing sentences
// would otherwise replace a sign-in or Apply outcome before it can be read.
// A newer outcome replaces the held one at once; a background publication
// that leaves the open profile (a fault, a closed profile, a stopped worker)
// is never held back; one that waited is shown when the hold ends. The
// outcome of a price write (Apply) is held until the owner's next action:
// it says what was written to the marketplace, and a pacing sentence must
// not take its place while the owner looks away.

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/interfaces/worker_snapshot.h"
#include "desktop/window_model.h"

namespace bw {

// Long enough to read two sentences, short enough that the line soon
// follows the worker again.
inline constexpr std::chrono::milliseconds kOwnOutcomeHold{8000};

struct StatusLineHold {
  std::optional<std::chrono::milliseconds> until;  // end of the running hold, on the steady clock
  std::optional<QString> written;                  // the text last seen on the line; none before the first tick
  bool background_waiting = false;                 // a background sentence was kept back
  // The accepted command whose outcome stays until the owner's next action.
  std::optional<std::uint64_t> kept_command;
  // The worker's count of reconciled interrupted Applies last seen: a newer
  // one ends any hold, since the held sentence may say that Apply is not
  // settled yet.
  std::uint64_t applies_reconciled = 0;
};

enum class StatusSource : std::uint8_t { CommandOutcome, Background };

// A new snapshot's sentence, `text` as the window writes it; `finished` is
// the command a CommandOutcome ends. Without a clock (`now` none) nothing is
// held and every sentence shows at once.
void show_snapshot_status(ShellModel& shell, StatusLineHold& hold, const WorkerSnapshot& snapshot, const QString& text,
                          StatusSource source, std::optional<std::chrono::milliseconds> now,
                          std::optional<std::uint64_t> finished = std::nullopt);

// A sentence the window writes for the owner's press whose outcome the
// worker publishes in the background (Stop): shown now, and replaced at
// once by the next publication, which answers the same press.
void show_awaited_status(ShellModel& shell, StatusLineHold& hold, const QString& text);

// Once a tick, after everything else wrote: a sentence some handler wrote
// since the last tick starts a hold, and a hold that ended shows the
// latest snapshot's sentence (`latest`, as the window writes it) if one
// waited.
void follow_status_hold(ShellModel& shell, StatusLineHold& hold, const QString& latest,
                        std::optional<std::chrono::milliseconds> now);

}  // namespace bw
