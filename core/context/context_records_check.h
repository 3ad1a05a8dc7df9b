#pragma once
// The validity rules of the listings and contracts of a provider context
// document: every value in its one accepted spelling, hash units in the
// upper-case form the service writes, and each contract on a listed rig.

#include <vector>

#include "core/context/context_data.h"

namespace bw {

// Every price: a currency code, a canonical decimal price (positive when
// enabled) and an optional modifier that is a canonical decimal after one
// leading '-'.
bool all_listing_prices_valid(const std::vector<CurrencyPrice>& prices);

// Every listing: measured windows known and in order, a u64 rig id, a clean
// name of at most 128 characters, code texts, positive capacities in
// upper-case units, a one-day period, 1 to 16 prices in strictly ascending
// currency order, and positive hours with minimum at most maximum.
bool all_context_listings_valid(const std::vector<Listing>& listings);

// Every contract: u64 rental and rig ids, a code-text algorithm, amounts,
// units and currency in their forms, a one-day period, starts_at < ends_at
// <= 2^63 - 1, and a listing of `context` with its rig and algorithm.
bool all_context_contracts_valid(const std::vector<Contract>& contracts,
                                 const ContextData& context);

}  // namespace bw
