#pragma once
// A price-only listing execution of one rig at one price (BTC per TH), in a
// given state: the row the texts of an unfinished or unsettled write read.

#include <memory>
#include <string>
#include <utility>

#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {

inline OpenPriceExecution listing_execution_of(std::string rig_id, std::string price, ExecutionState state) {
  auto prepared = std::make_shared<PreparedListingExecutionV2>();
  prepared->listing_authority.operation.kind = ListingOperationKind::PriceOnly;
  prepared->listing_authority.operation.unit = "th";
  prepared->listing_authority.operation.currency = "BTC";
  prepared->listing_authority.operation.price = std::move(price);
  OpenPriceExecution execution;
  execution.kind = ExecutionKind::Listing;
  execution.listing = std::move(prepared);
  execution.rig_id = std::move(rig_id);
  execution.state = state;
  return execution;
}

}  // namespace bw
