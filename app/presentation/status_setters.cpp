/*
 * Changes the shared status through short update callbacks on the cell. Longer texts are built
 * beforehand and moved in, which keeps copying out of the locked section.
 */
#include "app/presentation/status_setters.h"

#include <utility>

namespace bw {

void set_shared_status_text(SharedStatusCell& cell, std::string text) {
  cell.update([&](SharedStatus& s) { s.status_text = std::move(text); });
}

void warn_broad_key_permissions(SharedStatusCell& cell) {
  cell.update([](SharedStatus& s) {
    // Searching for the whole warning makes repeated calls harmless. Once another setter replaces
    // the status text, the next call appends it again.
    if (s.status_text.find(kBroadKeyWarningText) != std::string::npos) return;
    if (!s.status_text.empty()) s.status_text += ' ';
    s.status_text += kBroadKeyWarningText;
  });
}

void set_status_text(SharedStatusCell& cell, std::string_view text) {
  // Copied before the lock is taken.
  set_shared_status_text(cell, std::string(text));
}

void describe_snapshot_scan_progress(SharedStatusCell& cell) {
  std::string message(kSnapshotGatheringText);
  cell.update([&](SharedStatus& s) {
    s.observation_fresh = false;
    s.observation_ready = false;
    s.observation_message = std::move(message);
  });
}

void publish_listing_snapshot(SharedStatusCell& cell, std::vector<RigDetail> rows,
                              std::optional<std::uint64_t> observed_from, std::uint64_t valid_until,
                              std::optional<Instant> deadline) {
  // The fresh and ready flags and the message are left as they were; publishing rows does not undo
  // what describe_snapshot_scan_progress set.
  cell.update([&](SharedStatus& s) {
    s.observation_rows = std::move(rows);
    s.observed_from = observed_from;
    s.valid_until = valid_until;
    s.observation_deadline = deadline;
  });
}

}  // namespace bw
