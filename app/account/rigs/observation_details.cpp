#include "app/account/rigs/observation_details.h"

#include "app/presentation/rig_detail.h"
#include "core/context/rental_binding.h"

namespace bw {
namespace {

SnapshotRig rig_of(const Listing& listing) {
  SnapshotRig rig;
  rig.rig_id = listing.rig_id;
  rig.name = listing.name;
  rig.algorithm = listing.algorithm;
  rig.region = listing.region;
  rig.listing_status = listing.status;
  rig.availability = listing.available_status;
  rig.advertised_hash = listing.advertised.amount;
  rig.advertised_unit = listing.advertised.unit;
  for (const MeasuredCapacity& m : listing.measured) {
    rig.windows.push_back({m.window, m.capacity.amount, m.capacity.unit});
  }
  rig.price_unit = listing.rate_unit;
  for (const CurrencyPrice& p : listing.prices) rig.prices.push_back({p.currency, p.price, p.enabled, p.autoprice});
  rig.minimum_hours = listing.minimum_hours;
  rig.maximum_hours = listing.maximum_hours;
  rig.online = listing.online;
  rig.rented = listing.rented;
  rig.extensions = listing.extensions;
  return rig;
}

SnapshotRental rental_of(const Contract& contract) {
  SnapshotRental rental;
  rental.rental_id = contract.rental_id;
  rental.rig_id = contract.rig_id;
  rental.algorithm = contract.algorithm;
  rental.advertised_hash = contract.advertised.amount;
  rental.advertised_unit = contract.advertised.unit;
  rental.currency = contract.currency;
  rental.price = contract.price;
  rental.price_unit = contract.rate_unit;
  rental.original_price = contract.original_price;
  rental.paid = contract.paid;
  rental.length_hours = contract.length_hours;
  rental.extended_hours = contract.extended_hours;
  rental.original_price_unit = contract.original_rate_unit;
  rental.start = contract.starts_at;
  rental.end = contract.ends_at;
  return rental;
}

}  // namespace

VerifiedListingSnapshot listing_snapshot_of(const ObservationReply& observation) {
  VerifiedListingSnapshot snapshot;
  snapshot.rigs.reserve(observation.context.listings.size());
  for (const Listing& listing : observation.context.listings) snapshot.rigs.push_back(rig_of(listing));
  snapshot.rentals.reserve(observation.context.contracts.size());
  for (const Contract& contract : observation.context.contracts) snapshot.rentals.push_back(rental_of(contract));
  snapshot.display_expires_at = observation.expires_at;
  return snapshot;
}

std::vector<RigDetail> observe_rig_details(RigSeriesStore& series, const ObservationReply& observation,
                                           std::uint64_t now) {
  const VerifiedListingSnapshot snapshot = listing_snapshot_of(observation);
  record_rig_series_samples(series, snapshot, now);
  return build_rig_details(snapshot, series, now, [&observation](std::string_view rig_id, std::uint64_t at) {
    return find_active_rental_binding(observation, rig_id, at).has_value();
  });
}

}  // namespace bw
