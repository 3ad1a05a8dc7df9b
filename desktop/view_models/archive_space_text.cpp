/*
 * Writes the Settings sentences on disk space, on removing old price history and on damaged
 * history files, all from one optional reading. The functions share no state and can be called in
 * any order. Without a reading the first gives a fixed sentence and the other two give an empty
 * string.
 */
#include "desktop/view_models/archive_space_text.h"

#include <string>

#include "core/util/saturating.h"
#include "app/interfaces/window_texts.h"
#include "desktop/texts/qt_text.h"

namespace bw {

QString archive_space_text(const std::optional<ArchiveSpaceView>& space) {
  if (!space) return QStringLiteral("The space used is shown once a profile is open.");
  // Saturating, so a sum too large for 64 bits stays at the maximum and does not wrap round to a
  // small total.
  const std::uint64_t total = saturating_add(space->live_bytes, space->segment_bytes);
  // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on a
  // literal joined to a temporary string.
  std::string text = "This profile uses ";
  text.append(shown_byte_amount(total)).append(": ").append(shown_byte_amount(space->live_bytes));
  text.append(" for the live profile");
  // Segments recorded but not in the folder are not "none yet".
  const std::uint64_t absent = saturating_add(space->history_faults.size(), space->segments_set_aside);
  // With no segment present, one history fault and two segments set aside make `absent` 3, and the
  // text says "nothing for its 3 sealed price journal segments". Once any segment is counted, the
  // last branch is taken and absent ones are not mentioned here.
  if (space->segment_count == 0 && absent == 0) {
    text.append(" and none yet for sealed price journal segments.");
  } else if (space->segment_count == 0) {
    text.append(" and nothing for its ").append(std::to_string(absent));
    text.append(absent == 1 ? " sealed price journal segment, which is missing or set aside."
                            : " sealed price journal segments, which are missing or set aside.");
  } else {
    text.append(" and ").append(shown_byte_amount(space->segment_bytes)).append(" for ");
    text.append(std::to_string(space->segment_count));
    text.append(space->segment_count == 1 ? " sealed price journal segment." : " sealed price journal segments.");
  }
  text.append(" ").append(shown_byte_amount(space->free_bytes)).append(" is free on this disk.");
  // Notes follow in their given order, unchanged, so each has to read as a sentence of its own.
  for (const std::string& note : space->history_file_notes) text.append(" ").append(note);
  return text_of(text);
}

QString price_history_removal_text(const std::optional<ArchiveSpaceView>& space) {
  if (!space || space->removable_count == 0 || space->removable_through == 0) return {};
  std::string text = "Remove the ";
  if (space->removable_count == 1) {
    text.append("oldest sealed price history segment (");
  } else {
    text.append(std::to_string(space->removable_count)).append(" oldest sealed price history segments (");
  }
  text.append(shown_byte_amount(space->removable_bytes));
  text.append(")? The newest segment and the live price journal are kept. The removed price changes no longer "
              "appear in History, and this cannot be undone. Their copies in the sealed-history folder beside the "
              "backups are removed too; backups made before no longer hold them. A segment that an open price "
              "change still needs is never removed.");
  return text_of(text);
}

QString sealed_history_fault_text(const std::optional<ArchiveSpaceView>& space) {
  if (!space || space->history_faults.empty()) return {};
  QString text = text_of(space->history_faults.front().sentence);
  // The list is not empty here, so the subtraction cannot wrap. Three faults give the first one's
  // sentence and "2 more sealed history files wait after this one."
  if (const auto more = space->history_faults.size() - 1; more > 0) {
    // The placeholders are filled before the sentence is joined on, so a "%1" inside the fault's
    // own text stays as it is.
    text += QStringLiteral(" %1 more sealed history %2 after this one.")
                .arg(more)
                .arg(more == 1 ? QStringLiteral("file waits") : QStringLiteral("files wait"));
  }
  return text;
}

}  // namespace bw
