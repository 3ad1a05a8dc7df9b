/*
 * Turns the findings of an open check, or the error that refused an open or a backup, into the
 * English sentences the owner reads. Every function only reads its argument, and answers with
 * nothing (an empty vector for the faults, nullopt for the others) when there is nothing to say.
 * The helpers of the unnamed namespace give the shared pieces, file names, counts with their
 * nouns, and covered times, so the sentences word them alike. segment_faults_notice calls the
 * fault, chain and span functions and joins what they return into one line.
 */
#include "profile/price_journal/archive/archive_open_sentences.h"

#include <array>
#include <utility>

#include "platform/time/local_time_texts.h"
#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw {
namespace {

// Appended to a sentence that has already ended with its full stop, hence the leading space.
constexpr std::string_view kPutBack =
    " Nothing was deleted. Put back the customer.sqlite3 this installation wrote last, or restore the profile from "
    "a backup.";

// Takes 64 bits and checks the range before narrowing: cast without the check, 4294967297 would
// become 1 and the sentence would name the wrong file. Zero and numbers past the limit get general
// words instead.
std::string file_of(std::uint64_t number) {
  if (number == 0 || number > kMaxArchiveSegmentNumber) return "a sealed price history file";
  return archive_segment_name(static_cast<std::uint32_t>(number));
}

// Only exactly 1 takes the singular, so zero reads as "0 bytes".
std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string_view fault_words(SegmentFaultKind kind) {
  switch (kind) {
    case SegmentFaultKind::Missing:
      return "is missing";
    case SegmentFaultKind::Truncated:
      return "is shorter than its signed record (cut off)";
    case SegmentFaultKind::Unreadable:
      return "could not be read";
    case SegmentFaultKind::Damaged:
      // Leaves the switch for the return below it, which also gives words for a value outside the
      // enum.
      break;
  }
  return "does not match its signed record (damaged)";
}

// What an entry set aside is, in words, with its bytes when it is a file.
constexpr std::size_t kEntryKinds = 5;
// Indexed by the numeric value of SetAsideEntryKind, so the rows must keep that enum's order, File
// at 0 to Other at 4. A kind added there needs a row here and a larger kEntryKinds, or the lookups
// run past the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, kEntryKinds> kEntryWords = {{
    {"file", "files"},
    {"symbolic link", "symbolic links"},
    {"named pipe", "named pipes"},
    {"folder", "folders"},
    {"other entry", "other entries"},
}};

std::string entry_named(const SetAsideSegmentFile& file) {
  const std::string_view kind = kEntryWords[static_cast<std::size_t>(file.kind)].first;
  std::string text = std::string(kind) + " " + file.name;
  if (file.kind == SetAsideEntryKind::File) text += " (" + count_of(file.bytes, "byte", "bytes") + ")";
  return text;
}

// " from <first> to <last>" in local time, " on <time>" when both read the
// same; nothing for a segment sealed without its signed times.
std::string covered_times(const ArchiveOpenReport& report, std::uint32_t number) {
  const ArchiveSegmentSpan* span = find_archive_span(report.spans, number);
  if (span == nullptr) return {};
  const std::string first = format_local_datetime(span->first_recorded_at);
  const std::string last = format_local_datetime(span->last_recorded_at);
  // The formatted texts are compared, not the times themselves, so two different instants that
  // read the same give one time and not "from" and "to" with equal words.
  if (first == last) return " on " + first;
  return " from " + first + " to " + last;
}

}  // namespace

std::optional<std::string> archive_refusal_sentence(const StorageError& error) {
  // Answered first and without kPutBack: here a backup was refused, not an open, and the cure is
  // restoring the one segment file whose number is in `needed`.
  if (error.kind == StorageErrorKind::Changed && error.detail == archive_refusal::kDamagedSegmentCopy) {
    return "The backup was not made: sealed price history file " + file_of(error.needed) +
           " does not match its signed record, so no backup may carry it. Nothing was changed. Restore that file "
           "from an earlier backup, then make the backup again.";
  }
  if (!is_archive_refusal(error)) return std::nullopt;
  std::string text;
  // What `needed` and `allowed` mean depends on the case. For records cut or added they are the
  // journal's count and the database's count: 5 and 3 under kRecordsCut read as "counts 5 sealed
  // price history files, but customer.sqlite3 records only 3". In the other two cases `needed` is
  // a segment number.
  switch (error.detail) {
    case archive_refusal::kRecordsCut:
      text = "The profile was not opened: its signed price journal counts " +
             count_of(error.needed, "sealed price history file", "sealed price history files") +
             ", but customer.sqlite3 records only " + std::to_string(error.allowed) +
             ", so records of sealed history were removed from it.";
      break;
    case archive_refusal::kRecordsAdded:
      text = "The profile was not opened: customer.sqlite3 records " +
             count_of(error.allowed, "sealed price history file", "sealed price history files") +
             ", but its signed price journal counts only " + std::to_string(error.needed) +
             ", so the records were changed outside Brackenway.";
      break;
    case archive_refusal::kTipChanged:
      text = "The profile was not opened: customer.sqlite3's record of " + file_of(error.needed) +
             " is not the one its signed price journal names.";
      break;
    // Takes every other detail that is_archive_refusal accepts, so a new kind of refusal reads as
    // an older database until it has a case of its own.
    default:
      text = "The profile was not opened: customer.sqlite3 is older than the price history beside it (" +
             file_of(error.needed) + " was sealed after it; it records " +
             count_of(error.allowed, "sealed file", "sealed files") + ").";
      break;
  }
  return text + std::string(kPutBack);
}

std::vector<std::string> segment_fault_sentences(const ArchiveOpenReport& report) {
  std::vector<std::string> out;
  for (const SegmentFault& fault : report.faults) {
    const ArchiveSegmentRecord& r = fault.record;
    out.push_back("Sealed price history file " + file_of(r.number) + " " + std::string(fault_words(fault.kind)) +
                  "; its record says it holds " + count_of(r.execution_count, "price change", "price changes") +
                  " and " + count_of(r.pricing_row_count, "pricing exchange", "pricing exchanges") +
                  covered_times(report, r.number) +
                  ". History leaves it out until it is restored: Settings, under Your saved profile, offers to "
                  "restore it from a backup or set it aside.");
  }
  return out;
}

std::optional<std::string> set_aside_sentence(const ArchiveOpenReport& report) {
  if (report.set_aside.empty()) return std::nullopt;
  // Dereferences holds_segment, so it may be called only for an entry that has one. The times
  // start with their own space, which is why the text before them ends without one.
  const auto holds = [&](const SetAsideSegmentFile& file) {
    std::string times = covered_times(report, *file.holds_segment);
    return "the sealed price history this profile records as " + file_of(*file.holds_segment) +
           (times.empty() ? times : ", with price changes" + times);
  };
  if (report.set_aside.size() == 1) {
    const SetAsideSegmentFile& file = report.set_aside.front();
    const std::string what = file.holds_segment ? "it holds " + holds(file)
                                                : std::string("it matches no sealed price history this profile records");
    return "The " + entry_named(file) + " was set aside in the profile folder, not deleted: " + what + ".";
  }
  // Many entries make one sentence: those holding recorded history by name,
  // the rest counted by kind.
  std::string text = std::to_string(report.set_aside.size()) +
                     " entries were set aside in the profile folder, not deleted";
  std::string holders;
  std::array<std::uint64_t, kEntryKinds> others{};
  std::uint64_t other_count = 0;
  for (const SetAsideSegmentFile& file : report.set_aside) {
    // One file holding segment history and one link holding none give "2 entries were set aside in
    // the profile folder, not deleted: the file ... holds ...; the other 1 symbolic link matches
    // no sealed price history this profile records".
    if (file.holds_segment) {
      holders += (holders.empty() ? ": the " : "; the ") + entry_named(file) + " holds " + holds(file);
    } else {
      ++others[static_cast<std::size_t>(file.kind)];
      ++other_count;
    }
  }
  // Brings its own ": the " at the front, so nothing is added when no entry holds recorded
  // history.
  text += holders;
  if (other_count != 0) {
    std::vector<std::string> counted;
    for (std::size_t k = 0; k < kEntryKinds; ++k) {
      if (others[k] != 0) counted.push_back(count_of(others[k], kEntryWords[k].first, kEntryWords[k].second));
    }
    std::string kinds;
    for (std::size_t i = 0; i < counted.size(); ++i) {
      // Commas between the kinds and "and" before the last: "2 files, 1 folder and 1 other entry".
      kinds += (i == 0 ? "" : (i + 1 == counted.size() ? " and " : ", ")) + counted[i];
    }
    text += holders.empty() ? ": " : "; ";
    // The verb follows the number of entries, not of kinds: one link and one pipe together take
    // "match".
    text += (holders.empty() ? "" : "the other ") + kinds + (other_count == 1 ? " matches" : " match") +
            " no sealed price history this profile records";
  }
  return text + ".";
}

std::optional<std::string> given_up_sentence(const ArchiveOpenReport& report) {
  if (report.given_up.empty()) return std::nullopt;
  // The counts are added up over all the segments given up, since the sentence tells what they
  // held together.
  std::uint64_t changes = 0;
  std::uint64_t exchanges = 0;
  std::string files;
  for (std::size_t i = 0; i < report.given_up.size(); ++i) {
    const ArchiveSegmentRecord& r = report.given_up[i];
    changes += r.execution_count;
    exchanges += r.pricing_row_count;
    files += (i == 0 ? "" : (i + 1 == report.given_up.size() ? " and " : ", ")) + file_of(r.number);
  }
  const bool one = report.given_up.size() == 1;
  return std::string("The history of sealed price history ") + (one ? "file " : "files ") + files +
         " was set aside by the owner; " + (one ? "its record says it" : "their records say they") + " held " +
         count_of(changes, "price change", "price changes") + " and " +
         count_of(exchanges, "pricing exchange", "pricing exchanges") + ".";
}

std::optional<std::string> digests_pending_sentence(const ArchiveOpenReport& report) {
  if (report.digests_pending.empty()) return std::nullopt;
  return std::string(
      "Sealed price history files are still being checked against their signed records: History shows a file's "
      "rows once it matches and names any file that does not.");
}

std::optional<std::string> chain_break_sentence(const ArchiveOpenReport& report) {
  if (!report.chain_break) return std::nullopt;
  const RecordChainBreak& broken = *report.chain_break;
  // The words for Unverified, kept unless one of the two tests below replaces them.
  std::string_view what = "does not match its signature or the records after it";
  if (broken.kind == RecordFaultKind::Missing) what = "is missing";
  if (broken.kind == RecordFaultKind::Unreadable) what = "could not be read";
  std::string text = "The signed record in customer.sqlite3 of sealed price history file " + file_of(broken.number) +
                     " " + std::string(what) + ", so History leaves out that file";
  // Left out when the broken record is the oldest kept one. With `older` at 6 the sentence ends
  // "leaves out that file and the 6 older ones."
  if (broken.older != 0) text += " and the " + count_of(broken.older, "older one", "older ones");
  return text + "." + std::string(kPutBack);
}

std::optional<std::string> refused_spans_sentence(const ArchiveOpenReport& report) {
  if (report.refused_spans.empty()) return std::nullopt;
  std::string files;
  for (std::size_t i = 0; i < report.refused_spans.size(); ++i) {
    files += (i == 0 ? "" : (i + 1 == report.refused_spans.size() ? " and " : ", ")) + file_of(report.refused_spans[i]);
  }
  const bool one = report.refused_spans.size() == 1;
  return std::string("The signed times customer.sqlite3 keeps for sealed price history ") + (one ? "file " : "files ") +
         files + " do not match " + (one ? "their signature" : "their signatures") +
         ", so History does not give those times.";
}

std::optional<std::string> segment_faults_notice(const ArchiveOpenReport& report) {
  std::string text;
  std::vector<std::string> sentences = segment_fault_sentences(report);
  // Taken by value because the elements of a braced list are const: the move below then empties
  // the loop's own copy. The order of the list puts the chain's break after the single faults and
  // before the refused spans.
  for (auto sentence : {chain_break_sentence(report), refused_spans_sentence(report)}) {
    if (sentence) sentences.push_back(std::move(*sentence));
  }
  if (sentences.empty()) return std::nullopt;
  for (const std::string& sentence : sentences) text += (text.empty() ? "" : " ") + sentence;
  return text;
}

}  // namespace bw
