#pragma once
// The bounded walk of a directory tree into a BackupInventory, through held
// folder handles, never following a link and never descending into an
// excluded archive root; and the comparison of two inventories of one root.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/clock.h"
#include "profile/backup/inventory_record.h"

namespace bw {

struct InventoryChangeLists {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<std::string> changed;

  friend bool operator==(const InventoryChangeLists&, const InventoryChangeLists&) = default;
};

// Path order: component by component, each compared byte by byte.
bool path_order_less(std::string_view a, std::string_view b);
// Sorts in path order and drops paths equal (by components) to the one before.
void dedup_sorted_paths(std::vector<std::string>& paths);

// `cancel` may be null (never cancelled); the scan reads it and never writes
// it. The duration is measured on the clock's monotonic time from the start.
InventoryResult<BackupInventory> scan_inventory(std::string_view root_path,
                                                const std::vector<std::string>& excluded_archive_roots,
                                                const InventoryLimit& limit, const std::atomic<bool>* cancel,
                                                const Clock& clock);

// RootChanged unless both describe the same root and the same excluded
// roots; the observation times are not compared.
InventoryResult<InventoryChangeLists> compare_inventories(const BackupInventory& before,
                                                      const BackupInventory& after);

}  // namespace bw
