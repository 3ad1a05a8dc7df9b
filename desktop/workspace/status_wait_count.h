#pragma once
// The shared API budget's wait on the status line, counted down on the
// window's own clock. The worker names the wait once, in the sentence that
// answers the press or the cycle ("... drain (36s) ..."), and is silent
// until its next step; the window turns the named seconds into a deadline
// and writes the sentence again with what is left of it.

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
};

// The seconds of a shown duration ("42s", "5m 3s", "2h 0m", "3d 4h") at the
// start of `text`, up to the closing bracket; none for any other text.
std::optional<std::uint64_t> parse_shown_wait(std::string_view text);

// Once a tick, after the status line's hold: a budget wait on the line is
// written again with the seconds left of it. A sentence the worker writes
// again unchanged keeps its deadline; any other sentence starts anew.
void count_status_wait(ShellModel& shell, StatusLineHold& hold, StatusWaitCount& count,
                       std::optional<std::chrono::milliseconds> now);

// A text shown beside the status line (the account's sentence, the owner
// refresh's label) whose wait counts down the same way: the budget wait
// "... drain (36s) ..." and the owner refresh's "... retry automatically in
// 25 seconds.". The worker writes either once; a text it writes again
// unchanged keeps its deadline, any other starts anew.
struct TextWaitCount {
  QString published;
  WaitCountdown wait;
};

// `published` with the seconds left of the wait it names; as it is when it
// names none.
QString count_text_wait(const QString& published, TextWaitCount& count, std::optional<std::chrono::milliseconds> now);

}  // namespace bw
