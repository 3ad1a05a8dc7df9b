#include "profile/price_journal/archive/archive_segment_cache.h"

#include <algorithm>
#include <utility>

#include "profile/price_journal/archive/segment_file.h"

namespace bw {

bool ArchiveSegmentCache::still_answers(const BoundDirectory& folder, Entry& entry) {
  SegmentFilePin& pin = entry.segment.pin();
  const std::uint32_t number = entry.segment.record().number;
  if (!archive_segment_file_unchanged(folder, number, pin)) return false;
  if (!pin.racy) return true;
  // The stamp was taken within a clock tick or two of the file's last
  // change: only the bytes themselves show it unchanged. Once they do and
  // that change lies far enough back, the stamp alone will do.
  auto settled = pin_archive_segment_file(folder, number);
  if (!settled || settled->stamp != pin.stamp) return false;
  auto digest = digest_archive_segment_file(folder, number);
  if (!digest || digest->digest != entry.segment.record().segment_digest ||
      digest->bytes != entry.segment.record().file_bytes) {
    return false;
  }
  if (!archive_segment_file_unchanged(folder, number, pin)) return false;
  pin.racy = settled->racy;
  return true;
}

ProfileResult<ArchiveSegment*> ArchiveSegmentCache::open(const BoundDirectory& folder,
                                                         const ArchiveSegmentRecord& record,
                                                         const IdentityBinding& identity) {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.segment.record().number == record.number;
  });
  if (found != entries_.end()) {
    if (found->segment.record() == record && found->identity == identity && still_answers(folder, *found)) {
      entries_.splice(entries_.begin(), entries_, found);
      return &entries_.front().segment;
    }
    entries_.erase(found);
  }
  ++full_openings_;
  // The opening checks the file's digest before anything of it is read;
  // each page then decodes only the rows it shows.
  BW_TRY(auto opened, open_archive_segment(folder, record, identity, SegmentJournalCheck::RowsOnRead));
  entries_.push_front(Entry{identity, std::move(opened)});
  while (entries_.size() > limit_) entries_.pop_back();
  return &entries_.front().segment;
}

}  // namespace bw
