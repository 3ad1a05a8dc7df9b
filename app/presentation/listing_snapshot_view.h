#pragma once
// The verified listing snapshot as the rig detail reads it: the owner's rigs
// with their listings and the owner's rentals. Every text came from the
// marketplace.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bw {

struct HashrateWindow {
  std::string name;  // last_5min, last_15min, last_30min
  std::string hash;
  std::string unit;
};

struct SnapshotPriceEntry {
  std::string currency;
  std::string price;
  bool enabled = false;
  bool mrr_auto_price = false;
};

struct SnapshotRig {
  std::string rig_id;
  std::string name;
  std::string algorithm;
  std::string region;
  std::string listing_status;
  std::string availability;
  std::string advertised_hash;
  std::string advertised_unit;
  std::vector<HashrateWindow> windows;
  std::string price_unit;
  std::vector<SnapshotPriceEntry> prices;
  std::string minimum_hours;
  std::string maximum_hours;
  bool online = false;
  bool rented = false;
  bool extensions = false;
};

struct SnapshotRental {
  std::string rental_id;
  std::string rig_id;
  std::string algorithm;
  std::string advertised_hash;
  std::string advertised_unit;
  std::string currency;
  std::string price;
  std::string price_unit;
  std::string original_price;
  std::string paid;
  std::string length_hours;
  std::string extended_hours;
  std::optional<std::string> original_price_unit;
  std::uint64_t start = 0;  // Unix seconds
  std::uint64_t end = 0;
};

struct VerifiedListingSnapshot {
  std::vector<SnapshotRig> rigs;
  std::vector<SnapshotRental> rentals;
  std::uint64_t display_expires_at = 0;
};

}  // namespace bw
