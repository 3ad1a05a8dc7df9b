#pragma once
// The rows and views of the History and Activity screens, their notices and
// paging limits, and the rig names used in labels.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bw {

struct HistoryRow {
  std::string key;
  std::string rig_id;
  std::string rig_label;
  std::string title;
  std::string state;
  std::string detail;
  std::string completed;
  // A price change's exact prices, for the window to write them per the
  // rig's unit with their value beside; empty on every other row.
  std::string currency{};
  std::string previous_price{};
  std::string new_price{};
  // The hash unit the prices are per, from the execution's own record, so
  // that the row is written per it before any rig is read again.
  std::string price_unit{};
  // The rig's advertised hash rate the execution recorded ("40", "th"): the
  // row values the rig's day by it, the same before and after the rig is
  // read again. Empty when none was recorded.
  std::string advertised_capacity{};
  std::string advertised_unit{};

  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

enum HistoryLoadState : std::uint8_t { kHistoryLoading = 0, kHistoryLoaded = 1, kHistoryRefreshFailed = 2 };

struct HistoryView {
  std::string notice;
  std::vector<HistoryRow> price_rows;
  std::vector<HistoryRow> automation_rows;
  std::vector<HistoryRow> review_rows;
  std::vector<HistoryRow> activity_rows;
  std::uint64_t revision = 0;
  bool more_price = false;
  bool more_automation = false;
  bool more_activity = false;
  std::uint8_t load_state = kHistoryLoading;

  friend bool operator==(const HistoryView&, const HistoryView&) = default;
};

// A page holds at most 64 records and a list at most 64 pages.
inline constexpr std::uint16_t kHistoryPageRows = 64;
inline constexpr std::uint64_t kMaxHistoryPages = 64;

using RigNames = std::map<std::string, std::string>;

inline constexpr char kHistoryLoadingNotice[] = "Loading the selected profile's local native journals\u2026";
inline constexpr char kHistoryLoadedNotice[] =
    "Local native journals are loaded. They are not MiningRigRentals past-rental history.";
inline constexpr char kHistoryFailedNotice[] =
    "Local history could not be refreshed. The last verified rows remain visible; no provider request was sent.";
inline constexpr char kHistoryNoProfileNotice[] =
    "Open a local profile to view its native history and current activity.";

}  // namespace bw
