#pragma once
// The waits the worker names in its sentences, counted down on the window's
// own clock. The worker names a wait once, in the sentence that answers the
// press or the step ("... drain (36s) ...", "... retry automatically in 25
// seconds."), and is silent until its next step; the window turns the named
// seconds into a deadline and writes the sentence again, on every tick, with
// what is left of it. A wait that has passed says so in words: the worker
// may take a while to write its next sentence, and a wait of 0 seconds
// would read as a stuck clock.

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/window_model.h"
#include "desktop/workspace/status_hold.h"
#include "desktop/workspace/wait_countdown.h"

namespace bw {

struct StatusWaitCount {
  QString published;  // the sentence as the worker wrote it
  QString shown;      // the sentence as the window last wrote it
  WaitCountdown wait;
  // The worker's latest sentence and when the window received it: the
  // status line may show it only once an outcome's hold has ended.
  QString arrived;
  std::optional<std::chrono::milliseconds> arrived_at;
};

// Once a tick: the worker's latest sentence, noted with the time it first
// arrived, so that a wait it names counts from then.
void note_worker_status(StatusWaitCount& count, const QString& latest, std::optional<std::chrono::milliseconds> now);

// The seconds of a shown duration ("42s", "5m 3s", "2h 0m", "3d 4h") at the
// start of `text`, up to the closing bracket; none for any other text.
std::optional<std::uint64_t> parse_shown_wait(std::string_view text);

// `published` with the wait it names counted from `wait`'s deadline: the
// shared API budget's "(36s)" ("(wait over)" once passed), the owner
// refresh's "retry automatically in 25 seconds" ("... now"), the rig
// verification's "Retry in 30 seconds" and the preparation's "Waiting 40
// seconds for this session's prior controller lease" ("Waiting for ...").
// Any other text stands as written.
QString counted_wait_text(const QString& published, WaitCountdown& wait,
                          std::optional<std::chrono::milliseconds> now);

// Once a tick, after the status line's hold: a wait on the line is written
// again with the seconds left of it. A sentence the worker writes
// again unchanged keeps its deadline; any other sentence starts anew.
void count_status_wait(ShellModel& shell, StatusLineHold& hold, StatusWaitCount& count,
                       std::optional<std::chrono::milliseconds> now);

// A text shown beside the status line (the account's sentence, the owner
// refresh's label) whose wait counts down the same way. A text the worker
// writes again unchanged keeps its deadline, any other starts anew.
struct TextWaitCount {
  QString published;
  WaitCountdown wait;
};

// `published` with the seconds left of the wait it names; as it is when it
// names none.
QString count_text_wait(const QString& published, TextWaitCount& count, std::optional<std::chrono::milliseconds> now);

}  // namespace bw
