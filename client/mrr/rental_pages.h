#pragma once
// The owner's current rentals, read page by page through start/limit and
// joined into the shape of one page that holds them all, so that the owner
// refresh and the listing readback read rentals by the same rules. Each page
// is checked against the first: the same total, exactly the rentals the
// first page's size promises, no rental twice. A disagreement is refused
// with a sentence that says which, never guessed around.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/mrr/mrr_call.h"

namespace bw {

// However many rentals a peer claims, no more pages than this are read.
inline constexpr std::uint64_t kMaxOwnerRentalPages = 100;
// Nor more rental text than this joined (the rentals' compact JSON): a
// current rental takes a few kilobytes, so an account's whole list stays
// far inside, while 100 pages at the reply cap would hold 1.6 GiB.
inline constexpr std::size_t kMaxOwnerRentalBytes = 64 * 1024 * 1024;

// The sentences of a refused set of pages (Mismatch, in the error's message).
inline constexpr std::string_view kRentalTotalChangedText =
    "MiningRigRentals changed the number of rentals between two pages of the rental list.";
inline constexpr std::string_view kRentalPageShortText =
    "MiningRigRentals returned a rental page with other than the rentals it promised.";
inline constexpr std::string_view kRentalRepeatedText = "MiningRigRentals listed one rental twice in the rental list.";
inline constexpr std::string_view kRentalPagesTooManyText =
    "MiningRigRentals reported more rentals than 100 pages of the rental list hold.";
inline constexpr std::string_view kRentalPagesTooLargeText =
    "MiningRigRentals returned more rental data than the app reads in one rental list (64 MiB).";

// The frame of one page's data: its counts and its rentals array
// (InvalidResponse when a count or the array is missing or malformed).
struct RentalPageFrame {
  std::uint64_t total = 0;
  std::uint64_t returned = 0;
  std::uint64_t start = 0;
  const Json* rentals = nullptr;
};
MrrResult<RentalPageFrame> read_rental_page_frame(const Json& data);

// Where a read past the reserved nonces takes its nonce: one more paced
// reservation, taken at the moment the read is due (a failure ends the read).
using FurtherNonce = std::function<MrrResult<std::int64_t>()>;

// The nonces of one run of reads in the order they are sent: the reserved
// ones first, then one further reservation per read. Each nonce must be above
// the one before it, since MRR accepts only increasing nonces; a reserved one
// left behind a further one is never used.
class MrrNonceRun {
 public:
  MrrNonceRun(std::vector<std::int64_t> reserved, FurtherNonce further)
      : reserved_(std::move(reserved)), further_(std::move(further)) {}
  // InvalidRequest when the reserved ones are spent and no further one can
  // be had, or a nonce does not rise; the further reservation's own error.
  MrrResult<std::int64_t> next();

 private:
  std::vector<std::int64_t> reserved_;
  std::size_t used_ = 0;
  std::int64_t last_ = 0;
  FurtherNonce further_;
};

// Every page of the owner's current rentals as one page's data:
// {"total":n,"returned":n,"start":0,"rentals":[...]}. The texts are wiped
// with it.
struct OwnerRentalPages {
  Json data;
  OwnerRentalPages() = default;
  OwnerRentalPages(OwnerRentalPages&&) = default;
  OwnerRentalPages& operator=(OwnerRentalPages&&) = default;
  ~OwnerRentalPages();
};

// Checks one more page (the envelope's data) and copies its rentals.
class RentalPageJoin {
 public:
  // `max_bytes`: the most rental text the pages may join.
  explicit RentalPageJoin(std::size_t max_bytes = kMaxOwnerRentalBytes) : max_bytes_(max_bytes) {}
  // Mismatch (with one of the sentences above) or InvalidResponse.
  MrrStatus add(const Json& page);
  bool complete() const { return started_ && taken_ == total_; }
  // The start of the next page to ask for.
  std::uint64_t next_start() const { return taken_; }
  OwnerRentalPages finish();

 private:
  bool started_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t page_size_ = 0;
  std::uint64_t taken_ = 0;
  std::size_t max_bytes_;
  std::size_t joined_bytes_ = 0;
  std::set<std::string, std::less<>> ids_;
  OwnerRentalPages joined_;
};

MrrResult<OwnerRentalPages> read_owner_rental_pages(MrrLink& link, const CredentialDocument& credential,
                                                    MrrNonceRun& nonces, const CancelFlag& cancel);

}  // namespace bw
