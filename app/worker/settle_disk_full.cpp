/*
 * Composes the sentence shown while the disk is full from the folder and its free bytes, or
 * returns a fixed text when either is unknown.
 */
#include "app/worker/settle_disk_full.h"

#include "app/interfaces/window_texts.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"

namespace bw {

std::string settle_disk_full_sentence(std::string_view folder, const std::optional<ArchiveSpaceView>& space) {
  // An empty folder name takes the fixed text even when the figures are present.
  if (!space || folder.empty()) return std::string(kSettleDiskFullText);
  std::string text = "The disk that holds the profile folder ";
  text.append(folder).append(" is full (").append(shown_byte_amount(space->free_bytes)).append(" free), ");
  text.append(
      "so what the sent change's readback found could not be saved. Free space on that disk; the change is "
      "then read back and settled by itself, without a restart, and nothing is sent twice.");
  return text;
}

}  // namespace bw
