#include "profile/price_journal/archive/archive_open_sentences.h"

#include "platform/time/local_time_texts.h"
#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw {
namespace {

constexpr std::string_view kPutBack =
    " Nothing was deleted. Put back the customer.sqlite3 this installation wrote last, or restore the profile from "
    "a backup.";

std::string file_of(std::uint64_t number) {
  if (number == 0 || number > kMaxArchiveSegmentNumber) return "a sealed price history file";
  return archive_segment_name(static_cast<std::uint32_t>(number));
}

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
      break;
  }
  return "does not match its signed record (damaged)";
}

// " from <first> to <last>" in local time, " on <time>" when both read the
// same; nothing for a segment sealed without its signed times.
std::string covered_times(const ArchiveOpenReport& report, std::uint32_t number) {
  const ArchiveSegmentSpan* span = find_archive_span(report.spans, number);
  if (span == nullptr) return {};
  const std::string first = format_local_datetime(span->first_recorded_at);
  const std::string last = format_local_datetime(span->last_recorded_at);
  if (first == last) return " on " + first;
  return " from " + first + " to " + last;
}

}  // namespace

std::optional<std::string> archive_refusal_sentence(const StorageError& error) {
  if (error.kind == StorageErrorKind::Changed && error.detail == archive_refusal::kDamagedSegmentCopy) {
    return "The backup was not made: sealed price history file " + file_of(error.needed) +
           " does not match its signed record, so no backup may carry it. Nothing was changed. Restore that file "
           "from an earlier backup, then make the backup again.";
  }
  if (!is_archive_refusal(error)) return std::nullopt;
  std::string text;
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

std::vector<std::string> set_aside_sentences(const ArchiveOpenReport& report) {
  const auto with_times = [](const ArchiveOpenReport& r, std::uint32_t number) {
    std::string times = covered_times(r, number);
    return times.empty() ? times : ", with price changes" + times;
  };
  std::vector<std::string> out;
  for (const SetAsideSegmentFile& file : report.set_aside) {
    std::string holds = file.holds_segment
                            ? "it holds the sealed price history this profile records as " +
                                  file_of(*file.holds_segment) + with_times(report, *file.holds_segment)
                            : std::string("it matches no sealed price history this profile records");
    out.push_back("The file " + file.name + " (" + count_of(file.bytes, "byte", "bytes") +
                  ") was set aside in the profile folder, not deleted: " + holds + ".");
  }
  return out;
}

std::vector<std::string> given_up_sentences(const ArchiveOpenReport& report) {
  std::vector<std::string> out;
  for (const ArchiveSegmentRecord& r : report.given_up) {
    out.push_back("The history of sealed price history file " + file_of(r.number) +
                  " was set aside by the owner; its record says it held " +
                  count_of(r.execution_count, "price change", "price changes") + " and " +
                  count_of(r.pricing_row_count, "pricing exchange", "pricing exchanges") + ".");
  }
  return out;
}

std::optional<std::string> segment_faults_notice(const ArchiveOpenReport& report) {
  if (report.faults.empty()) return std::nullopt;
  std::string text;
  for (const std::string& sentence : segment_fault_sentences(report)) {
    text += (text.empty() ? "" : " ") + sentence;
  }
  return text;
}

}  // namespace bw
