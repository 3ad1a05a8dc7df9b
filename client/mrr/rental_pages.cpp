#include "client/mrr/rental_pages.h"

#include <algorithm>
#include <string>
#include <utility>

#include "client/mrr/member_readers.h"
#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/json_wipe.h"
#include "core/util/secret_bytes.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;

Err<MarketplaceError> disagreement(std::string_view sentence) {
  return Err{MarketplaceError{K::Mismatch, 0, std::string(sentence)}};
}

}  // namespace

MrrResult<std::int64_t> MrrNonceRun::next() {
  std::int64_t nonce = 0;
  if (used_ < reserved_.size()) {
    nonce = reserved_[used_++];
  } else {
    if (!further_) return mrr_fail(K::InvalidRequest);
    BW_MRR_TRY(further, further_());
    nonce = *further;
    // A further nonce comes after every reserved one, which stay unused.
    used_ = reserved_.size();
  }
  if (nonce < 1 || nonce <= last_) return mrr_fail(K::InvalidRequest);
  last_ = nonce;
  return nonce;
}

OwnerRentalPages::~OwnerRentalPages() { wipe_json_texts(data); }

MrrResult<RentalPageFrame> read_rental_page_frame(const Json& data) {
  if (!data.is_object()) return mrr_fail(K::InvalidResponse);
  BW_MRR_TRY(total, read_u64_member(find_member(data, "total")));
  BW_MRR_TRY(returned, read_u64_member(find_member(data, "returned")));
  BW_MRR_TRY(start, read_u64_member(find_member(data, "start")));
  const Json* rentals = find_member(data, "rentals");
  if (rentals == nullptr || !rentals->is_array()) return mrr_fail(K::InvalidResponse);
  return RentalPageFrame{*total, *returned, *start, rentals};
}

MrrStatus RentalPageJoin::add(const Json& page) {
  if (complete()) return mrr_fail(K::InvalidRequest);
  BW_MRR_TRY(frame, read_rental_page_frame(page));
  const Json* rentals = frame->rentals;
  if (frame->start != taken_) return mrr_fail(K::InvalidResponse);
  if (!started_) {
    // The first page sets the total and the page size every later page
    // must keep; a size that would need more pages than the cap is refused
    // before any further page is asked for.
    if (frame->returned > frame->total || (frame->total > 0 && frame->returned == 0)) {
      return disagreement(kRentalPageShortText);
    }
    if (frame->total > 0 && (frame->total - 1) / frame->returned + 1 > kMaxOwnerRentalPages) {
      return disagreement(kRentalPagesTooManyText);
    }
    started_ = true;
    total_ = frame->total;
    page_size_ = frame->returned;
    joined_.data = Json{{"total", total_}, {"returned", total_}, {"start", 0}, {"rentals", Json::array()}};
  } else if (frame->total != total_) {
    return disagreement(kRentalTotalChangedText);
  }
  const std::uint64_t promised = std::min(page_size_, total_ - taken_);
  if (frame->returned != promised || rentals->size() != promised) return disagreement(kRentalPageShortText);
  // Measured in wiping storage, as the joined texts are kept.
  {
    SecretText text;
    if (!append_compact_json(*rentals, text)) return mrr_fail(K::InvalidResponse);
    if (text.size() > max_bytes_ - joined_bytes_) return disagreement(kRentalPagesTooLargeText);
    joined_bytes_ += text.size();
  }

  Json& joined = joined_.data["rentals"];
  for (const Json& rental : *rentals) {
    if (!rental.is_object()) return mrr_fail(K::InvalidResponse);
    BW_MRR_TRY(id, read_id_text_member(find_member(rental, "id")));
    if (!ids_.insert(std::move(*id)).second) return disagreement(kRentalRepeatedText);
    joined.push_back(rental);
  }
  taken_ += promised;
  return Ok<MarketplaceError>();
}

OwnerRentalPages RentalPageJoin::finish() { return std::move(joined_); }

MrrResult<OwnerRentalPages> read_owner_rental_pages(MrrLink& link, const CredentialDocument& credential,
                                                    MrrNonceRun& nonces, const CancelFlag& cancel) {
  RentalPageJoin join;
  // The first page's checks bound the pages to at most the cap; the loop's
  // own bound holds whatever a later page says.
  for (std::uint64_t page = 0; page < kMaxOwnerRentalPages && !join.complete(); ++page) {
    BW_MRR_TRY(nonce, nonces.next());
    BW_MRR_TRY(reply, call_mrr_endpoint(link, credential, *nonce, MrrEndpoint::rental_page(join.next_start()),
                                        cancel));
    BW_MRR_TRY(data, unwrap_mrr_envelope(reply->value));
    BW_TRY_STATUS(join.add(**data));
  }
  if (!join.complete()) return disagreement(kRentalPagesTooManyText);
  return join.finish();
}

}  // namespace bw
