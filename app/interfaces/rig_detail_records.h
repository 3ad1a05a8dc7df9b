#pragma once
// The advanced rig detail records built after each verified listing snapshot
// and the six-hour chart series kept with the account state.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bw {

struct RigSample {
  std::string text;
  std::uint64_t time = 0;  // Unix seconds
  double value = 0;
  friend bool operator==(const RigSample&, const RigSample&) = default;
};

// Oldest first; at most 73 samples, none older than 21,600 s before the newest.
struct RigSampleSeries {
  std::string label;
  std::vector<RigSample> samples;
  friend bool operator==(const RigSampleSeries&, const RigSampleSeries&) = default;
};

struct RigSeriesStore {
  std::map<std::string, RigSampleSeries> delivery;
  std::map<std::string, std::pair<std::string, RigSampleSeries>> rental;  // rig id -> (rental id, series)
};

// A chart point on a 0..1000 scale.
struct SeriesPoint {
  std::string key;
  std::string text;
  std::string tooltip;
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const SeriesPoint&, const SeriesPoint&) = default;
};

// One price entry as the snapshot listed it, its texts as shown, so that a
// price MiningRigRentals gave later can take its place in the lines.
struct RigDetailPrice {
  std::string currency;
  std::string price;
  std::string unit;  // the rig's price unit
  bool enabled = false;
  bool mrr_auto_price = false;
  friend bool operator==(const RigDetailPrice&, const RigDetailPrice&) = default;
};

struct RigDetail {
  std::string rig_id;
  std::string name;
  std::string summary;
  std::string advertised;
  std::string price_lines;
  std::string rental_terms;
  std::string rental_lines;
  std::string listing;
  std::string configured_speed;
  std::string speed_and_unit;
  std::string last_5min;
  std::string last_15min;
  std::string last_30min;
  std::string provider_status;
  std::string current_price;
  std::string rental_term_note;
  std::string observed;
  std::string current_rental;
  std::string extension_note;
  std::vector<SeriesPoint> delivery_points;
  std::vector<SeriesPoint> rental_points;
  bool exact_rental_bound = false;
  bool second_flag = false;
  std::vector<RigDetailPrice> prices{};  // the entries of `price_lines`, in order
  friend bool operator==(const RigDetail&, const RigDetail&) = default;
};

}  // namespace bw
