#include "desktop/workspace/status_wait_count.h"

#include <charconv>
#include <string>
#include <system_error>

#include "app/interfaces/window_texts.h"
#include "desktop/texts/qt_text.h"

namespace bw {

std::optional<std::uint64_t> parse_shown_wait(std::string_view text) {
  const auto close = text.find(')');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  std::uint64_t total = 0;
  std::size_t at = 0;
  const std::string_view shown = text.substr(0, close);
  while (at < shown.size()) {
    std::uint64_t value = 0;
    const char* first = shown.data() + at;
    const auto [end, failure] = std::from_chars(first, shown.data() + shown.size(), value);
    const auto digits = static_cast<std::size_t>(end - first);
    // Nine digits a part at most: no wait the worker shows is longer.
    if (failure != std::errc() || digits > 9) return std::nullopt;
    at += digits;
    if (at >= shown.size()) return std::nullopt;
    switch (shown[at++]) {
      case 'd': total += value * 86'400; break;
      case 'h': total += value * 3'600; break;
      case 'm': total += value * 60; break;
      case 's': total += value; break;
      default: return std::nullopt;
    }
    if (at < shown.size()) {
      if (shown[at] != ' ') return std::nullopt;
      ++at;
    }
  }
  return total;
}

namespace {

// The waits the worker names in words: "<opening><N> second(s)", then
// `tail` when one is given. Once the wait has passed the opening up to the
// unit is written as `over`: no sentence says it waits 0 seconds.
struct WordWait {
  std::string_view opening;
  std::string_view over;
  std::string_view tail;
};
constexpr WordWait kWordWaits[] = {
    // The owner refresh's paced label.
    {"refresh will retry automatically in ", "refresh will retry automatically now", ""},
    // The rig verification's wait for the previous request or the shared limit.
    {"shared rate limit. Retry in ", "shared rate limit. Retry now", ""},
    // The preparation's wait for the lease a closed program took.
    {"Waiting ", "Waiting", " for this session's prior controller lease"},
};

// The budget wait once it has passed.
constexpr std::string_view kBudgetWaitOver = "wait over";

std::optional<QString> counted_budget_wait(const QString& published, WaitCountdown& wait,
                                           std::optional<std::chrono::milliseconds> now) {
  const QString opening = text_of(kBudgetWaitOpening);
  const qsizetype from = published.indexOf(opening);
  if (from < 0) return std::nullopt;
  const qsizetype start = from + opening.size();
  const auto named = parse_shown_wait(published.mid(start).toStdString());
  if (!named) return std::nullopt;
  const qsizetype close = published.indexOf(QLatin1Char(')'), start);
  const std::uint64_t left = seconds_left(wait, *named, now);
  const QString shown = left == 0 ? text_of(kBudgetWaitOver) : text_of(shown_duration(left));
  return published.left(start) + shown + published.mid(close);
}

std::optional<QString> counted_word_wait(const QString& published, const WordWait& form, WaitCountdown& wait,
                                         std::optional<std::chrono::milliseconds> now) {
  const QString opening = text_of(form.opening);
  const QString tail = text_of(form.tail);
  for (qsizetype from = published.indexOf(opening); from >= 0; from = published.indexOf(opening, from + 1)) {
    const qsizetype start = from + opening.size();
    qsizetype end = start;
    while (end < published.size() && end - start < 9 && published[end].isDigit()) ++end;
    if (end == start) continue;
    const QString unit = published.mid(end, 8);
    if (!unit.startsWith(QStringLiteral(" second"))) continue;
    const qsizetype after = unit.startsWith(QStringLiteral(" seconds")) ? end + 8 : end + 7;
    if (!tail.isEmpty() && !published.mid(after).startsWith(tail)) continue;
    const std::uint64_t left = seconds_left(wait, published.mid(start, end - start).toULongLong(), now);
    const QString counted = left == 0 ? text_of(form.over)
                                      : opening + QString::number(left) +
                                            (left == 1 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
    return published.left(from) + counted + published.mid(after);
  }
  return std::nullopt;
}

}  // namespace

QString counted_wait_text(const QString& published, WaitCountdown& wait,
                          std::optional<std::chrono::milliseconds> now) {
  if (auto counted = counted_budget_wait(published, wait, now)) return *counted;
  for (const WordWait& form : kWordWaits) {
    if (auto counted = counted_word_wait(published, form, wait, now)) return *counted;
  }
  return published;
}

QString count_text_wait(const QString& published, TextWaitCount& count, std::optional<std::chrono::milliseconds> now) {
  if (published != count.published) {
    count.published = published;
    count.wait = WaitCountdown{};
  }
  return counted_wait_text(published, count.wait, now);
}

void note_worker_status(StatusWaitCount& count, const QString& latest, std::optional<std::chrono::milliseconds> now) {
  if (latest == count.arrived && count.arrived_at) return;
  count.arrived = latest;
  count.arrived_at = now;
}

void count_status_wait(ShellModel& shell, StatusLineHold& hold, StatusWaitCount& count,
                       std::optional<std::chrono::milliseconds> now) {
  const QString current = shell.status_text();
  if (current != count.shown) {
    // Written by someone else since the last tick: the worker's sentence
    // (again, or a new one) or a handler's. The worker's counts from when
    // it arrived.
    if (current != count.published) {
      count.wait = WaitCountdown{};
      if (current == count.arrived) count.wait.origin = count.arrived_at;
    }
    count.published = current;
    count.shown = current;
  }
  const QString counted = counted_wait_text(count.published, count.wait, now);
  if (counted == current) return;
  // The hold sees the line as its own text, not as a new outcome.
  const bool held_text = hold.written && *hold.written == current;
  shell.set_status_text(counted);
  if (held_text) hold.written = counted;
  count.shown = counted;
}

}  // namespace bw
