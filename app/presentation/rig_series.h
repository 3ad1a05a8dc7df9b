#pragma once
// The six-hour chart series: appending a sample and turning a series into
// points on a 0..1000 scale.

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/interfaces/rig_detail_records.h"

namespace bw {

inline constexpr std::uint64_t kSeriesWindowSeconds = 21'600;
inline constexpr std::size_t kMaxSeriesSamples = 73;

// Nothing changes for t 0 or a value that is not a finite number of at
// least 0. Another label restarts the series; a sample at the newest time
// replaces it, an older one is dropped.
void append_series_sample(RigSampleSeries& series, std::uint64_t t, double x, std::string_view label,
                          std::string_view text);

std::vector<SeriesPoint> build_chart_points(const RigSampleSeries& series);

}  // namespace bw
