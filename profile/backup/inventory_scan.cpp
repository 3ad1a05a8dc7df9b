/*
 * Walks a directory tree into a sorted list of metadata entries, under limits on count, depth,
 * JSON size and time, and compares two such lists. scan_inventory checks its arguments, binds and
 * opens the root and hands the handle to the recursive Scan::level, which fills entries_ and
 * total_ as it goes. After the walk the root is rechecked, the entries are sorted and the finished
 * inventory is measured as a whole. The first failure ends the scan, and no partial inventory is
 * returned. path_order_less gives the order for the entries, for dedup_sorted_paths and for the
 * maps in compare_inventories.
 */
#include "profile/backup/inventory_scan.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/util/utf8.h"
#include "platform/files/bound_directory.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

using inventory_error::kCancelled;
using inventory_error::kInvalidExclusion;
using inventory_error::kInvalidLimit;
using inventory_error::kInvalidName;
using inventory_error::kRootChanged;
using inventory_error::kTimedOut;
using inventory_error::kTooDeep;
using inventory_error::kTooLarge;
using inventory_error::kTooManyEntries;

// Empty components are dropped, so "a//b/" and "a/b" both give a and b, and an empty path gives
// none. The views point into `path`, which must outlive them.
std::vector<std::string_view> relative_components(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) names.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return names;
}

// Only A-Z are folded; other bytes must match exactly. That is enough for exclusions, which are
// held to ASCII.
bool names_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Plain name components only: not empty, not absolute, no "." or "..", ASCII
// without ':' or NUL.
bool excluded_root_well_formed(std::string_view root) {
  if (root.empty() || root.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    const auto slash = root.find('/', start);
    const auto name = root.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // The empty case also catches a doubled or trailing slash: "a/" leaves an empty last name and
    // is refused.
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (u == 0 || u >= 0x80 || c == ':') return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The state of one walk. It keeps references to the limit, the exclusions and the clock, so these
// must outlive it, and its time starts to run at construction.
class Scan {
 public:
  Scan(const InventoryLimit& limit, const std::vector<std::string>& excluded, const std::atomic<bool>* cancel,
       const Clock& clock)
      : limit_(limit), excluded_(excluded), cancel_(cancel), clock_(clock), start_(clock.monotonic()) {}

  // Cancel is tested first, so it wins when both apply. Time used up exactly counts as timed out:
  // with a 180 s limit, the scan stops at 180 s, not after it.
  std::optional<InventoryError> budget() const {
    if (cancel_ != nullptr && cancel_->load()) return InventoryError{kCancelled};
    if (clock_.monotonic() - start_ >= inventory_duration(limit_)) return InventoryError{kTimedOut};
    return std::nullopt;
  }

  // Records each name in `folder` and walks a subfolder completely before taking the next name; no
  // value returned means success. `relative` is empty for the root, whose names therefore get no
  // leading slash.
  std::optional<InventoryError> level(const DirectoryHandle& folder, const std::string& relative,
                                      std::uint64_t depth) {
    if (auto stop = budget()) return stop;
    BW_TRY_AS(inventory_error_of, auto names, list_directory_entries(folder));
    for (const auto& name : names) {
      if (auto stop = budget()) return stop;
      // Tested only once there is a name, so an empty folder at the limit passes. With a depth
      // limit of 1, names in the root (depth 0) are recorded, and the first name inside a
      // subfolder (depth 1) gives kTooDeep.
      if (depth >= limit_.depth) return InventoryError{kTooDeep};
      if (entries_.size() >= limit_.entries) return InventoryError{kTooManyEntries};
      std::string child = relative.empty() ? name : relative + "/" + name;
      if (!is_valid_utf8(child)) return InventoryError{kInvalidName};
      BW_TRY_AS(inventory_error_of, auto status, stat_child_no_follow(folder, name));
      // The whole relative path is compared, not a prefix: the exclusion "logs/old" matches the
      // entry "Logs/Old" alone. What lies below stays out because that entry is not descended
      // into.
      const bool excluded = std::any_of(excluded_.begin(), excluded_.end(), [&](const std::string& root) {
        return names_equal_ignoring_case(root, child);
      });
      auto observed = inventory_clock_ms(clock_);
      if (!observed) return observed.error();
      InventoryEntry entry;
      entry.relative = child;
      entry.metadata = FileMetadataRecord{{status.volume_serial, status.file_index, status.final_path},
                                          status.attributes,
                                          status.size,
                                          status.creation_time,
                                          status.last_write_time,
                                          status.reparse_tag};
      // The link test comes first, so a link standing at an excluded path is still recorded as not
      // followed.
      entry.disposition = status.reparse_tag ? InventoryDisposition::ReparseNotFollowed
                          : excluded         ? InventoryDisposition::ArchiveReferenceOnly
                                             : InventoryDisposition::MetadataOnly;
      entry.observed_unix_ms = *observed;
      auto size = measure_inventory_entry_bytes(entry, limit_.serialized_bytes);
      if (!size) return InventoryError{kInvalidName};
      // The extra byte is the comma between entries. total_ never passes the limit, so the
      // subtraction cannot wrap: with a limit of 1000 and a total of 900, an entry of 99 bytes
      // just fits and one of 100 gives kTooLarge.
      if (*size + 1 > limit_.serialized_bytes - total_) return InventoryError{kTooLarge};
      total_ += *size + 1;
      // Worked out before `entry` is moved into the list, since its disposition is needed here.
      const bool descend =
          entry.disposition == InventoryDisposition::MetadataOnly && (status.attributes & kFileAttributeDirectory) != 0;
      entries_.push_back(std::move(entry));
      if (!descend) continue;
      BW_TRY_AS(inventory_error_of, auto sub, open_child_directory(folder, name));
      // The name may have come to mean another folder between the stat and the open. Comparing the
      // identity keeps the recorded entry and the folder walked below it the same object.
      if (sub.volume_serial != status.volume_serial || sub.file_index != status.file_index) {
        return inventory_error_of(PlatformError::Changed);
      }
      if (auto failed = level(sub, child, depth + 1)) return failed;
    }
    return budget();
  }

  std::uint64_t total_ = 0;
  std::vector<InventoryEntry> entries_;

 private:
  const InventoryLimit& limit_;
  const std::vector<std::string>& excluded_;
  const std::atomic<bool>* cancel_;
  const Clock& clock_;
  MonoInstant start_;
};

}  // namespace

// This differs from comparing whole strings: "a/b" sorts before "a-b", because the component "a"
// is a prefix of "a-b", although '-' is a lower byte than '/'. A folder is thus followed directly
// by its own contents.
bool path_order_less(std::string_view a, std::string_view b) {
  const auto x = relative_components(a);
  const auto y = relative_components(b);
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

void dedup_sorted_paths(std::vector<std::string>& paths) {
  // The sort is stable, so among several spellings of one path the first in the given order
  // survives: "a//b" followed by "a/b" leaves "a//b".
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::string& a, const std::string& b) { return path_order_less(a, b); });
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const std::string& a, const std::string& b) {
                            return relative_components(a) == relative_components(b);
                          }),
              paths.end());
}

InventoryResult<BackupInventory> scan_inventory(std::string_view root_path,
                                                const std::vector<std::string>& excluded_archive_roots,
                                                const InventoryLimit& limit, const std::atomic<bool>* cancel,
                                                const Clock& clock) {
  Scan scan(limit, excluded_archive_roots, cancel, clock);
  if (cancel != nullptr && cancel->load()) return Err{InventoryError{kCancelled}};
  if (!inventory_limit_valid(limit)) return Err{InventoryError{kInvalidLimit}};
  if (excluded_archive_roots.size() > limit.entries) return Err{InventoryError{kTooManyEntries}};
  BW_TRY(auto roots_bytes, measure_excluded_roots_bytes(excluded_archive_roots, limit.serialized_bytes));
  // The excluded roots are part of the JSON, so their bytes are counted before the first entry.
  scan.total_ = roots_bytes;
  for (const auto& root : excluded_archive_roots) {
    if (!excluded_root_well_formed(root)) return Err{InventoryError{kInvalidExclusion}};
  }
  if (auto stop = scan.budget()) return Err{*stop};
  BW_TRY(auto start, inventory_clock_ms(clock));

  auto bound = bind_directory_path(root_path);
  if (!bound) return Err{inventory_error_of(bound.error())};
  auto opened = open_directory_no_follow(bound->final_path());
  if (!opened) return Err{inventory_error_of(opened.error())};
  // Binding and opening are two separate steps; a root replaced between them is caught here,
  // before anything is read from it.
  if (opened->volume_serial != bound->volume_serial() || opened->file_index != bound->file_index()) {
    return Err{InventoryError{kRootChanged}};
  }
  if (auto failed = scan.level(*opened, std::string(), 0)) return Err{*failed};
  if (auto rechecked = recheck_bound_directory(*bound); !rechecked) {
    return Err{inventory_error_of(rechecked.error())};
  }
  if (auto stop = scan.budget()) return Err{*stop};

  std::stable_sort(scan.entries_.begin(), scan.entries_.end(),
                   [](const InventoryEntry& a, const InventoryEntry& b) {
                     return path_order_less(a.relative, b.relative);
                   });
  BW_TRY(auto end, inventory_clock_ms(clock));

  BackupInventory inventory;
  inventory.root = bound->binding();
  inventory.start_unix_ms = start;
  inventory.end_unix_ms = end;
  inventory.bounds = limit;
  inventory.excluded_archive_roots = excluded_archive_roots;
  inventory.entries = std::move(scan.entries_);
  // The running total leaves out the root, the times and the bounds, so this measure of the
  // finished inventory is what holds all of it to the limit.
  BW_TRY_STATUS(measure_inventory_bytes(inventory, limit.serialized_bytes));
  if (auto stop = scan.budget()) return Err{*stop};
  return inventory;
}

InventoryResult<InventoryChangeLists> compare_inventories(const BackupInventory& before,
                                                      const BackupInventory& after) {
  // The exclusions must agree in spelling and order too, not just as a set.
  if (before.root.volume_serial != after.root.volume_serial || before.root.file_index != after.root.file_index ||
      !paths_equal_by_components(before.root.resolved_path, after.root.resolved_path) ||
      before.excluded_archive_roots != after.excluded_archive_roots) {
    return Err{InventoryError{kRootChanged}};
  }
  const auto less = [](const std::string& a, const std::string& b) { return path_order_less(a, b); };
  // Keys are compared by components, and the values point into `before` and `after`. If a path
  // occurs twice, emplace keeps its first entry. Both maps iterate in path order, so the three
  // lists come out sorted.
  std::map<std::string, const InventoryEntry*, decltype(less)> old_entries(less);
  std::map<std::string, const InventoryEntry*, decltype(less)> new_entries(less);
  for (const auto& entry : before.entries) old_entries.emplace(entry.relative, &entry);
  for (const auto& entry : after.entries) new_entries.emplace(entry.relative, &entry);
  InventoryChangeLists changes;
  for (const auto& [path, entry] : old_entries) {
    const auto found = new_entries.find(path);
    if (found == new_entries.end()) {
      // A renamed file appears twice: its old path here and its new path under `added`.
      changes.removed.push_back(path);
    } else if (!(entry->metadata == found->second->metadata) ||
               entry->disposition != found->second->disposition) {
      changes.changed.push_back(path);
    }
  }
  for (const auto& [path, entry] : new_entries) {
    if (!old_entries.contains(path)) changes.added.push_back(path);
  }
  return changes;
}

}  // namespace bw
