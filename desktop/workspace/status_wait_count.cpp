#include "desktop/workspace/status_wait_count.h"

#include <charconv>
#include <string>
#include <system_error>
#include <utility>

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

// The owner refresh's paced label names its wait in words.
constexpr std::string_view kOwnerRetryOpening = "refresh will retry automatically in ";
// The rig verification's wait for the previous request or the shared limit.
constexpr std::string_view kVerificationRetryOpening = "shared rate limit. Retry in ";

}  // namespace

QString count_text_wait(const QString& published, TextWaitCount& count, std::optional<std::chrono::milliseconds> now) {
  if (published != count.published) {
    count.published = published;
    count.wait = WaitCountdown{};
  }
  const QString budget = text_of(kBudgetWaitOpening);
  if (const qsizetype from = published.indexOf(budget); from >= 0) {
    const qsizetype start = from + budget.size();
    const auto named = parse_shown_wait(published.mid(start).toStdString());
    if (!named) return published;
    const qsizetype close = published.indexOf(QLatin1Char(')'), start);
    return published.left(start) + text_of(shown_duration(seconds_left(count.wait, *named, now))) + published.mid(close);
  }
  // Waits named in words: "... in 25 seconds". The owner refresh's label
  // says "1 second"; the verification's wait always says "seconds".
  for (const auto& [opening, plural] : {std::pair{kOwnerRetryOpening, true}, std::pair{kVerificationRetryOpening, false}}) {
    const QString words = text_of(opening);
    const qsizetype from = published.indexOf(words);
    if (from < 0) continue;
    const qsizetype start = from + words.size();
    qsizetype end = start;
    while (end < published.size() && end - start < 9 && published[end].isDigit()) ++end;
    const QString unit = published.mid(end, 8);
    if (end == start || !unit.startsWith(QStringLiteral(" second"))) return published;
    const qsizetype after = unit.startsWith(QStringLiteral(" seconds")) ? end + 8 : end + 7;
    const std::uint64_t left = seconds_left(count.wait, published.mid(start, end - start).toULongLong(), now);
    const QString counted_unit = !plural       ? published.mid(end, after - end)
                                 : left == 1 ? QStringLiteral(" second")
                                             : QStringLiteral(" seconds");
    return published.left(start) + QString::number(left) + counted_unit + published.mid(after);
  }
  return published;
}

void count_status_wait(ShellModel& shell, StatusLineHold& hold, StatusWaitCount& count,
                       std::optional<std::chrono::milliseconds> now) {
  const QString current = shell.status_text();
  if (current != count.shown) {
    // Written by someone else since the last tick: the worker's sentence
    // (again, or a new one) or a handler's.
    if (current != count.published) count.wait = WaitCountdown{};
    count.published = current;
    count.shown = current;
  }
  const QString opening = text_of(kBudgetWaitOpening);
  const qsizetype from = count.published.indexOf(opening);
  if (from < 0) return;
  const qsizetype start = from + opening.size();
  const std::string after = count.published.mid(start).toStdString();
  const auto named = parse_shown_wait(after);
  if (!named) return;
  const qsizetype close = count.published.indexOf(QLatin1Char(')'), start);
  const std::uint64_t left = seconds_left(count.wait, *named, now);
  const std::string duration = shown_duration(left);
  const QString counted = count.published.left(start) +
                          text_of(duration) +
                          count.published.mid(close);
  if (counted == current) return;
  // The hold sees the line as its own text, not as a new outcome.
  const bool held_text = hold.written && *hold.written == current;
  shell.set_status_text(counted);
  if (held_text) hold.written = counted;
  count.shown = counted;
}

}  // namespace bw
