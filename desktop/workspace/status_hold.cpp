/*
 * Decides which sentence the status line shows, keeping a StatusLineHold in step with the shell.
 * Snapshots enter through show_snapshot_status, which writes or defers their text;
 * follow_status_hold runs on the tick, notices text written elsewhere and releases what was
 * deferred. Nothing here reads a clock: the caller passes the time.
 */
#include "desktop/workspace/status_hold.h"

#include "app/interfaces/profile_status.h"

namespace bw {
namespace {

// The end is exclusive: an outcome shown at 20000 ms is held at 27999 and free at 28000.
bool holding(const StatusLineHold& hold, std::optional<std::chrono::milliseconds> now) {
  return now && hold.until && *now < *hold.until;
}

// Recording the text here keeps follow_status_hold from taking it for a handler's sentence.
void write(ShellModel& shell, StatusLineHold& hold, const QString& text) {
  shell.set_status_text(text);
  hold.written = text;
}

}  // namespace

void show_snapshot_status(ShellModel& shell, StatusLineHold& hold, const WorkerSnapshot& snapshot, const QString& text,
                          StatusSource source, std::optional<std::chrono::milliseconds> now,
                          std::optional<std::uint64_t> finished) {
  const bool newly_reconciled = snapshot.applies_reconciled != hold.applies_reconciled;
  hold.applies_reconciled = snapshot.applies_reconciled;
  if (source == StatusSource::CommandOutcome) {
    // Testing finished first matters: two empty optionals compare equal and would count as kept.
    const bool kept = finished && hold.kept_command == finished;
    if (kept) hold.kept_command.reset();
    if (!now) {
      hold.until.reset();
    } else {
      hold.until = kept ? std::chrono::milliseconds::max() : *now + kOwnOutcomeHold;
    }
    hold.background_waiting = false;
    write(shell, hold, text);
    return;
  }
  // Only a publication that keeps the profile open can wait: any other
  // state is news the owner must see now.
  const bool leaves_open_profile = snapshot.profile_status != status_byte(WorkerProfileStatus::Open);
  if (holding(hold, now) && !leaves_open_profile && !newly_reconciled) {
    // Once raised, the flag stays up for this hold; a text equal to the shown one does not raise
    // it.
    hold.background_waiting = hold.background_waiting || text != shell.status_text();
    return;
  }
  hold.until.reset();
  hold.background_waiting = false;
  write(shell, hold, text);
}

void show_awaited_status(ShellModel& shell, StatusLineHold& hold, const QString& text) {
  hold.until.reset();
  hold.background_waiting = false;
  write(shell, hold, text);
}

void follow_status_hold(ShellModel& shell, StatusLineHold& hold, const QString& latest,
                        std::optional<std::chrono::milliseconds> now) {
  const QString shown = shell.status_text();
  if (!hold.written) {
    hold.written = shown;  // the start-up sentence is nobody's outcome
    return;
  }
  if (shown != *hold.written) {
    hold.written = shown;
    hold.until = now ? std::optional(*now + kOwnOutcomeHold) : std::nullopt;
    hold.background_waiting = false;
    return;
  }
  if (!hold.until || holding(hold, now)) return;
  hold.until.reset();
  if (hold.background_waiting) write(shell, hold, latest);
  hold.background_waiting = false;
}

}  // namespace bw
