/*
 * Turns a listing snapshot into display text and chart points for each rig.
 * record_rig_series_samples adds the current delivery rate and remaining rental time to the series
 * store; build_rig_details then reads that store without changing it, so record first if the
 * charts are to include the current sample. Both judge active rentals against the caller's now,
 * and should be given the same value. Rigs and rentals are matched on their raw ids, while the
 * provider's descriptive texts are redacted for display.
 */
#include "app/presentation/rig_detail.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/interfaces/rig_price_line.h"
#include "app/presentation/outcome_texts.h"
#include "app/presentation/rig_series.h"
#include "app/redaction/provider_text.h"
#include "core/listing/price_units.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

// Used through data() when added to a std::string, which works because the view covers a whole
// null-terminated literal.
constexpr std::string_view kDot = " \u00B7 ";

std::string r(std::string_view text) {
  return redact_provider_text(text);
}

// The start is included and the end is not: a rental from 100 to 200 is active at 100 and 199 but
// not at 200. The pointers lead into the snapshot, which must outlive them.
std::vector<const SnapshotRental*> active_rentals(const VerifiedListingSnapshot& snapshot, std::string_view rig_id,
                                                  std::uint64_t now) {
  std::vector<const SnapshotRental*> active;
  for (const SnapshotRental& rental : snapshot.rentals) {
    if (rental.rig_id == rig_id && rental.start <= now && now < rental.end) active.push_back(&rental);
  }
  return active;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

// A price entry has no unit of its own, so the caller passes the rig's price unit.
RigDetailPrice shown_price(const SnapshotPriceEntry& entry, std::string_view price_unit) {
  return RigDetailPrice{r(entry.currency), r(entry.price), r(price_unit), entry.enabled, entry.mrr_auto_price};
}

std::string current_rental_block(const std::vector<const SnapshotRental*>& active) {
  // With several active rentals none is picked, since nothing here says which one an extension
  // would mean.
  if (active.size() > 1)
    return "Multiple active rentals were reported for this rig. Exact extension binding is disabled.";
  if (active.empty()) return "No active rental in the complete active-owner snapshot. Future bookings are unverified.";
  const SnapshotRental& a = *active.front();
  // The length is the provider's text, not worked out from start and end. A rental that gives no
  // unit for its original price says "native unit" instead of borrowing the current price's unit.
  return "Current rental " + a.rental_id + "\nAlgorithm: " + r(a.algorithm) + "\nAdvertised: " + r(a.advertised_hash) +
         " " + r(a.advertised_unit) +
         " /s\nRental price, what its renter pays: " + price_per_day_text(r(a.price), r(a.currency), r(a.price_unit)) +
         "\nOriginal price: " + r(a.original_price) + " per " +
         (a.original_price_unit ? shown_hash_unit(r(*a.original_price_unit)) : std::string("native unit")) +
         "\nPaid: " + r(a.paid) + " " + r(a.currency) + "\nStarted: " + format_local_datetime(a.start) +
         "\nEnds: " + format_local_datetime(a.end) + "\nLength: " + r(a.length_hours) +
         " hours\nPreviously extended: " + r(a.extended_hours) + " hours";
}

// The owner reads the measuring window in words; the provider's member
// name ("last_5min") is kept only for a window this list does not know.
std::string_view window_label(std::string_view name) {
  // Compares the raw name exactly; the caller redacts the label afterwards, unknown names
  // included.
  if (name == "last_5min") return "5 minutes";
  if (name == "last_15min") return "15 minutes";
  if (name == "last_30min") return "30 minutes";
  return name;
}

// m written as a whole number, halves to the even neighbour.
std::string whole_minutes(double minutes) {
  char buffer[64];
  // 90 seconds are 1.5 minutes and print "2"; 150 seconds are 2.5 and also print "2".
  std::snprintf(buffer, sizeof buffer, "%.0f", minutes);
  return buffer;
}

}  // namespace

// Accepts plain decimals of at most 32 characters: digits with at most one dot. "12.5" gives 12.5,
// while "-1", "+1", "1e3" and "1,000" give nothing, so signs, exponents and grouping never reach a
// chart.
std::optional<double> read_delivery_hash(std::string_view hash) {
  if (hash.empty() || hash.size() > 32 || hash.front() == '-') return std::nullopt;
  int dots = 0;
  for (char c : hash) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  if (dots > 1) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(hash.data(), hash.data() + hash.size(), value, std::chars_format::fixed);
  // The whole text must be consumed. This also turns away a lone ".", which passes the character
  // checks above but holds no number.
  if (ec != std::errc() || end != hash.data() + hash.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The first window with this name wins; an absent one reads "Not reported", not zero.
std::string find_window_text(const std::vector<HashrateWindow>& windows, std::string_view name) {
  for (const HashrateWindow& w : windows) {
    if (w.name == name) return r(w.hash) + " " + r(w.unit) + " /s";
  }
  return "Not reported";
}

// Adds at most one delivery sample and one rental sample per rig for each call. Rigs missing from
// the snapshot are not visited, so their series stay as they are.
void record_rig_series_samples(RigSeriesStore& store, const VerifiedListingSnapshot& snapshot, std::uint64_t now) {
  for (const SnapshotRig& rig : snapshot.rigs) {
    for (const HashrateWindow& w : rig.windows) {
      if (w.name != "last_5min") continue;
      // The numeric check is on the raw text; what is shown is redacted.
      if (auto value = read_delivery_hash(w.hash)) {
        // The series is created here on first use, so a rig whose hash never parses gets no
        // delivery series at all.
        append_series_sample(store.delivery[rig.rig_id], now, *value, r(w.unit) + " /s",
                             r(w.hash) + " " + r(w.unit) + " /s");
      }
      // Stops after the first five-minute window even if its hash did not parse; that call then
      // adds no delivery sample for the rig.
      break;
    }
    const auto active = active_rentals(snapshot, rig.rig_id, now);
    if (active.size() == 1) {
      const SnapshotRental& rental = *active.front();
      auto it = store.rental.find(rig.rig_id);
      // A rental series belongs to one rental id. When another rental takes over the rig, the old
      // points are replaced by an empty series, so two countdowns never share a chart.
      if (it == store.rental.end() || it->second.first != rental.rental_id) {
        it = store.rental.insert_or_assign(rig.rig_id, std::make_pair(rental.rental_id, RigSampleSeries{})).first;
      }
      // The unsigned subtraction cannot wrap, because an active rental has now < end. An end 5400
      // seconds away gives 90 minutes.
      const double minutes = static_cast<double>(rental.end - now) / 60.0;
      append_series_sample(it->second.second, now, minutes, "minutes remaining",
                           whole_minutes(minutes) + " minutes remaining");
    } else {
      // With no active rental, or more than one, there is no single countdown to plot. The series
      // is dropped, and a later single rental starts afresh.
      store.rental.erase(rig.rig_id);
    }
  }
}

std::vector<RigDetail> build_rig_details(const VerifiedListingSnapshot& snapshot, const RigSeriesStore& store,
                                         std::uint64_t now, const ActiveRentalLookup& find_active_rental_binding) {
  std::vector<RigDetail> details;
  details.reserve(snapshot.rigs.size());
  for (const SnapshotRig& rig : snapshot.rigs) {
    RigDetail d;
    const std::string algorithm = r(rig.algorithm);
    const std::string region = r(rig.region);
    const std::string status = r(rig.listing_status);
    const std::string speed = r(rig.advertised_hash) + " " + r(rig.advertised_unit) + " /s";
    std::string windows;
    // Each entry brings its own leading separator, so the list can be put straight after the
    // advertised speed.
    for (const HashrateWindow& w : rig.windows) windows += format_hashrate_entry(window_label(w.name), w.hash, w.unit);
    std::vector<std::string> prices;
    for (const SnapshotPriceEntry& entry : rig.prices) {
      d.prices.push_back(shown_price(entry, rig.price_unit));
      // The line is built from the entry just stored, so the text and the structured price show
      // the same redacted values.
      prices.push_back(rig_price_line(d.prices.back()));
    }
    std::vector<std::string> rentals;
    for (const SnapshotRental& rental : snapshot.rentals) {
      // Every rental of this rig in the snapshot is listed, ended and future ones included; only
      // current_rental below narrows them to the active one.
      if (rental.rig_id != rig.rig_id) continue;
      // The rental's own price, which its renter pays, not the listing's now.
      rentals.push_back("Rental " + rental.rental_id + kDot.data() + "its renter pays " +
                        price_per_day_text(r(rental.price), r(rental.currency), r(rental.price_unit)) +
                        " \u00B7 ends " + format_local_datetime(rental.end));
    }

    d.rig_id = rig.rig_id;
    d.name = r(rig.name);
    d.summary = std::string(rig.rented ? "Rented" : "Not rented") + kDot.data() + (rig.online ? "Online" : "Offline") +
                kDot.data() + algorithm + kDot.data() + region;
    d.advertised = "Advertised: " + speed + windows;
    d.price_lines = join_lines(prices);
    // Hours are shown as the provider wrote them: "3" and "24" with extensions on give "3–24 hours
    // · extensions on".
    d.rental_terms = r(rig.minimum_hours) + "\u2013" + r(rig.maximum_hours) + " hours \u00B7 extensions " +
                     (rig.extensions ? "on" : "off");
    d.rental_lines = join_lines(rentals);
    d.listing = "Listing: " + status + " \u00B7 Availability: " + r(rig.availability) + kDot.data() +
                (rig.online ? "online" : "offline") + kDot.data() + (rig.rented ? "rented" : "not rented") +
                " \u00B7 Algorithm: " + algorithm + " \u00B7 Region: " + region;
    d.configured_speed = "Configured speed: not reported by the bounded provider snapshot";
    d.speed_and_unit = "Advertised speed: " + speed + " \u00B7 Native billing unit: " + shown_hash_unit(r(rig.price_unit)) + " per day";
    d.last_5min = find_window_text(rig.windows, "last_5min");
    d.last_15min = find_window_text(rig.windows, "last_15min");
    d.last_30min = find_window_text(rig.windows, "last_30min");
    d.provider_status =
        "Provider status: " + status + " \u00B7 Threads / worker / pool health: not reported by this bounded endpoint";
    // Reuses the joined lines, so price_lines must be filled in before this.
    d.current_price = prices.empty() ? "No current coin price reported" : d.price_lines;
    d.rental_term_note = "Rental term: " + d.rental_terms +
                         " \u00B7 Provider listing-extension eligibility is separate from this owner's active-rental "
                         "time donation";
    // The observed time is the caller's now; the expiry comes from the snapshot and is shown
    // without being compared with it.
    d.observed = "Observed " + format_local_datetime(now) + " \u00B7 display expires " +
                 format_local_datetime(snapshot.display_expires_at);
    d.current_rental = current_rental_block(active_rentals(snapshot, rig.rig_id, now));
    d.extension_note =
        "Review saves an installation-signed durable Prepared intent for the exact fresh rental. The native MRR "
        "extension adapter is unavailable; Confirm cannot arm, claim, or send.";
    // Looked up with find because the store is const here; a rig without samples keeps an empty
    // chart.
    if (auto it = store.delivery.find(rig.rig_id); it != store.delivery.end())
      d.delivery_points = build_chart_points(it->second);
    if (auto it = store.rental.find(rig.rig_id); it != store.rental.end())
      d.rental_points = build_chart_points(it->second.second);
    // A missing lookup leaves the rig unbound instead of being called.
    d.exact_rental_bound = find_active_rental_binding && find_active_rental_binding(rig.rig_id, now);
    d.second_flag = false;
    details.push_back(std::move(d));
  }
  return details;
}

}  // namespace bw
