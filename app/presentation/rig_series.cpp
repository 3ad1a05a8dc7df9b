/*
 * Keeps each rig's samples inside a rolling window and scales them into chart points.
 * append_series_sample holds the samples in strictly rising time order; its trimming and
 * build_chart_points both rely on that, since they take the last sample as the newest.
 */
#include "app/presentation/rig_series.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

std::int32_t to_scale(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  // Clamped before the cast, because converting a double outside the int32 range is undefined
  // behaviour.
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

void append_series_sample(RigSampleSeries& series, std::uint64_t t, double x, std::string_view label,
                          std::string_view text) {
  if (t == 0 || !std::isfinite(x) || x < 0) return;
  if (series.label != label) {
    series.label = std::string(label);
    series.samples.clear();
  }
  auto& samples = series.samples;
  if (!samples.empty() && samples.back().time == t) {
    samples.back().text = std::string(text);
    samples.back().value = x;
  } else if (samples.empty() || samples.back().time < t) {
    samples.push_back(RigSample{std::string(text), t, x});
  }
  // For t up to 21600 the cutoff is 0, so the unsigned subtraction cannot wrap.
  const std::uint64_t cutoff = t > kSeriesWindowSeconds ? t - kSeriesWindowSeconds : 0;
  samples.erase(samples.begin(), std::find_if(samples.begin(), samples.end(),
                                              [cutoff](const RigSample& s) { return s.time >= cutoff; }));
  if (samples.size() > kMaxSeriesSamples) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - kMaxSeriesSamples));
  }
}

std::vector<SeriesPoint> build_chart_points(const RigSampleSeries& series) {
  std::vector<SeriesPoint> points;
  if (series.samples.empty()) return points;
  const std::uint64_t last = series.samples.back().time;
  const std::uint64_t start = last > kSeriesWindowSeconds ? last - kSeriesWindowSeconds : 0;
  // The span is 0 only when the newest time is 0; 1 then keeps the division below defined.
  const std::uint64_t span = last - start == 0 ? 1 : last - start;
  // Starting at 1.0 avoids dividing by zero for an all-zero series, and draws a peak of 0.5 at 500
  // rather than at full height.
  double top = 1.0;
  for (const RigSample& s : series.samples) {
    if (!std::isnan(s.value)) top = std::max(top, s.value);
  }
  points.reserve(series.samples.size());
  for (const RigSample& s : series.samples) {
    const std::uint64_t offset = s.time > start ? s.time - start : 0;
    SeriesPoint p;
    p.key = std::to_string(s.time);
    p.text = s.text;
    p.tooltip = format_local_datetime(s.time) + " \u00B7 " + s.text + " " + series.label;
    // With a newest time of 100000 the start is 78400, so a sample at 89200 gives 10800 / 21600 *
    // 1000 = 500.
    p.x = to_scale(static_cast<double>(offset) / static_cast<double>(span) * 1000.0);
    p.y = to_scale(s.value / top * 1000.0);
    points.push_back(std::move(p));
  }
  return points;
}

}  // namespace bw
