#include "profile/price_journal/archive/segment_digest_check.h"

#include <fcntl.h>

#include <algorithm>

#include "profile/store/errors/fault_point.h"

namespace bw {

std::unique_ptr<SegmentDigestCheck> SegmentDigestCheck::start(const BoundDirectory& folder,
                                                              std::vector<ArchiveSegmentRecord> records) {
  UniqueFd own(::fcntl(folder.handle(), F_DUPFD_CLOEXEC, 0));
  if (!own) return nullptr;
  std::sort(records.begin(), records.end(),
            [](const ArchiveSegmentRecord& a, const ArchiveSegmentRecord& b) { return a.number < b.number; });
  return std::unique_ptr<SegmentDigestCheck>(new SegmentDigestCheck(std::move(own), std::move(records)));
}

SegmentDigestCheck::SegmentDigestCheck(UniqueFd folder, std::vector<ArchiveSegmentRecord> records)
    : folder_(std::move(folder)),
      records_(std::move(records)),
      steps_(records_.size(), Step::Waiting),
      faults_(records_.size()),
      taken_(records_.size(), false),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

SegmentDigestCheck::~SegmentDigestCheck() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

bool SegmentDigestCheck::claim(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (steps_[index] != Step::Waiting) return false;
  steps_[index] = Step::Reading;
  return true;
}

void SegmentDigestCheck::read_claimed(std::size_t index) {
  auto fault = check_segment_digest(folder_.get(), records_[index]);
  {
    std::lock_guard lock(mutex_);
    faults_[index] = fault ? *fault : std::optional{SegmentFaultKind::Unreadable};
    steps_[index] = Step::Known;
  }
  known_.notify_all();
}

void SegmentDigestCheck::read_or_await(std::size_t index) {
  if (claim(index)) {
    read_claimed(index);
    return;
  }
  std::unique_lock lock(mutex_);
  known_.wait(lock, [&] { return steps_[index] == Step::Known; });
}

void SegmentDigestCheck::run(const std::stop_token& stop) {
  // Newest first: History's first page reads the newest segments.
  for (std::size_t index = records_.size(); index-- > 0;) {
    hold_point(kDigestThreadPoint, stop);
    if (stop.stop_requested()) return;
    if (claim(index)) read_claimed(index);
  }
}

void SegmentDigestCheck::settle(std::uint32_t number) {
  const auto found = std::lower_bound(records_.begin(), records_.end(), number,
                                      [](const ArchiveSegmentRecord& r, std::uint32_t n) { return r.number < n; });
  if (found == records_.end() || found->number != number) return;
  read_or_await(static_cast<std::size_t>(found - records_.begin()));
}

void SegmentDigestCheck::settle_all() {
  for (std::size_t index = records_.size(); index-- > 0;) read_or_await(index);
}

CheckedDigests SegmentDigestCheck::take_known() {
  CheckedDigests known;
  std::lock_guard lock(mutex_);
  for (std::size_t index = 0; index < records_.size(); ++index) {
    if (steps_[index] != Step::Known || taken_[index]) continue;
    taken_[index] = true;
    known.numbers.push_back(records_[index].number);
    if (faults_[index]) known.faults.push_back({records_[index], *faults_[index]});
  }
  return known;
}

}  // namespace bw
