/*
 * Builds the sentences shown to the owner after a sealed history file is restored, refused or set
 * aside, and after a removal that left stored copies behind. The functions only assemble strings
 * from the result they are given and touch no files. Sentences meant to follow another begin with
 * a space, so callers can append them directly.
 */
#include "app/worker/sealed_history_texts.h"

#include "profile/backup/sealed_history_store.h"

namespace bw {
namespace {

constexpr std::string_view kUnchanged = " Nothing was changed.";

// An absent name gives an empty string, which lets both callers append the result without testing
// it.
std::string kept_as(const std::optional<std::string>& name) {
  return name ? " The damaged file was kept as " + *name + ", not deleted." : std::string();
}

}  // namespace

// A success may add where the damaged file was kept; a refusal gives its reason and closes with
// kUnchanged.
std::string sealed_history_restore_text(const SegmentRestoreResult& result, std::string_view folder) {
  const std::string& file = result.segment_file;
  // The success case has to return first, because the switch below dereferences refused.
  if (!result.refused) {
    return "Sealed price history file " + file + " was restored from " + result.source_path +
           ": it matches its signed record, and History includes it again." + kept_as(result.damaged_set_aside_as);
  }
  std::string text;
  // A new SegmentRestoreRefusal value needs its own case: without one, text stays empty and the
  // owner reads only the closing sentence. The cases that name source_path concern a file that was
  // found; NoFolder and NoFile name the folder instead.
  switch (*result.refused) {
    case SegmentRestoreRefusal::NotFaulted:
      text = "Sealed price history file " + file + " is not missing or damaged now, so it was not restored.";
      break;
    case SegmentRestoreRefusal::Removed:
      text = "Sealed price history file " + file + " was removed with the old price history, so it was not restored.";
      break;
    case SegmentRestoreRefusal::NoFolder:
      text = "The folder " + std::string(folder) + " could not be opened as a folder (a link is not followed).";
      break;
    case SegmentRestoreRefusal::NoFile:
      text = "No file named " + file + " was found in " + std::string(folder) + " or in its archives folder.";
      break;
    case SegmentRestoreRefusal::NotAFile:
      text = "The file " + result.source_path + " is not a plain file, so it was not read.";
      break;
    case SegmentRestoreRefusal::Mismatch:
      text = "The file " + result.source_path + " does not match the signed record of sealed price history file " +
             file + ", so it was not restored.";
      break;
  }
  return text + std::string(kUnchanged);
}

// The two refusals tested here get a cause and a remedy. Any other value, 0 included, gets the
// general sentence at the end, which does not name the folder.
std::string stored_copies_left_text(std::uint8_t store_refusal, std::string_view folder) {
  // No backup reaches a refused store either, so only the owner's mending
  // lets the next backup remove them.
  const std::string copies = " Their copies in the sealed-history folder " + std::string(folder) + " were not removed: ";
  // copies ends with a colon, so a branch using it must go straight on with the reason.
  if (store_refusal == archive_refusal::kLinkedSealedHistoryFolder) {
    return copies + "that folder is a link to another place, and neither a backup nor this removal follows it. "
                    "Put the folder itself back in place of the link, and the next backup removes them.";
  }
  if (store_refusal == archive_refusal::kSharedSealedHistoryFolder) {
    return copies + "it is not yours alone (another owner, or open to other users). Make it yours with access for "
                    "you only, and the next backup removes them.";
  }
  return " Their copies in the sealed-history folder beside the backups could not be removed now; the next backup "
         "removes them.";
}

std::string sealed_history_set_aside_text(const SegmentGiveUpResult& result) {
  return "Sealed price history file " + result.segment_file +
         " was set aside: History says its history was set aside by you, and the profile no longer asks for it." +
         kept_as(result.damaged_set_aside_as);
}

}  // namespace bw
