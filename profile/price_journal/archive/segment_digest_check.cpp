#include "profile/price_journal/archive/segment_digest_check.h"

#include <fcntl.h>

namespace bw {

std::unique_ptr<SegmentDigestCheck> SegmentDigestCheck::start(const BoundDirectory& folder,
                                                              std::vector<ArchiveSegmentRecord> records) {
  UniqueFd own(::fcntl(folder.handle(), F_DUPFD_CLOEXEC, 0));
  if (!own) return nullptr;
  return std::unique_ptr<SegmentDigestCheck>(new SegmentDigestCheck(std::move(own), std::move(records)));
}

SegmentDigestCheck::SegmentDigestCheck(UniqueFd folder, std::vector<ArchiveSegmentRecord> records)
    : folder_(std::move(folder)), records_(std::move(records)),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

SegmentDigestCheck::~SegmentDigestCheck() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void SegmentDigestCheck::run(const std::stop_token& stop) {
  for (const ArchiveSegmentRecord& record : records_) {
    if (stop.stop_requested()) break;
    auto fault = check_segment_digest(folder_.get(), record);
    if (!fault) {
      found_.push_back({record, SegmentFaultKind::Unreadable});
    } else if (*fault) {
      found_.push_back({record, **fault});
    }
  }
  done_.store(true, std::memory_order_release);
}

std::vector<SegmentFault> SegmentDigestCheck::wait() {
  if (thread_.joinable()) thread_.join();
  return std::move(found_);
}

}  // namespace bw
