#include "testing/demo_server/demo_fakes.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/listing/context_listing_snapshot.h"
#include "core/pricing/price_movement.h"
#include "testing/demo_server/installation_enrolment.h"
#include "testing/demo_server/kept_state_file.h"

namespace bw::testing {
namespace {

constexpr Fixed18 kUnitsPerOne = static_cast<Fixed18>(1'000'000'000'000ULL);

// The live feed's conversation for each connection: the Engine.IO open and
// socket.io connect, the version, then (once the client has registered and
// joined) two rentals: a public listing's rig and the demo account's first
// rig. The peer then stays silent, so the client ends the socket at its idle
// limit and reconnects, and each connection brings the rentals again.
std::vector<PeerStep> live_feed_script() {
  const auto rental = [](const char* rig) {
    return server_text(std::string(R"(42["pub_rental_start",{"algo":"sha256","algoname":"SHA256","rigid":")") + rig +
                       R"("}])");
  };
  return {PeerStep::send(server_text(
              R"(0{"sid":"demo","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})")),
          PeerStep::pause_for(std::chrono::milliseconds(300)),
          PeerStep::send(server_text(R"(40{"sid":"demo-c"})") + server_text(R"(42["version",1000])")),
          PeerStep::pause_for(std::chrono::milliseconds(700)), PeerStep::send(rental("100") + rental(kDemoRentedRig))};
}

FakeServiceSession session_of(const std::optional<Ed25519PublicKey>& enrolled) {
  FakeServiceSession session = test_service_session();
  if (enrolled) session.installation_key = *enrolled;
  return session;
}

ApprovedInstallation approval_of(const std::optional<std::string>& profile_folder,
                                 const std::optional<std::string>& approved_file) {
  if (approved_file) return [file = *approved_file] { return read_approved_installation(file); };
  if (!profile_folder) return nullptr;
  return [folder = *profile_folder] { return read_enrolled_installation(folder); };
}

std::optional<Ed25519PublicKey> approved_at_start(const ApprovedInstallation& approval) {
  if (!approval) return std::nullopt;
  return approval();
}

// Proofs name the rig's generation as the controller side keeps it, so a
// rig verified again after a release can be acquired again.
ProviderProofTerms proof_terms(const FakeControllerService& controllers, const std::string& provider_userid) {
  ProviderProofTerms terms;
  terms.grant_id = kDemoGrantId;
  terms.generation = kDemoControllerGeneration;
  terms.provider_userid = provider_userid;
  terms.current_generation = [&controllers](const std::string& rig_id) -> std::optional<std::uint64_t> {
    const auto rig = controllers.rig(rig_id);
    if (!rig) return std::nullopt;
    return rig->generation;
  };
  return terms;
}

// The collect reads the demo MRR itself with the desktop's delegated
// reads, so the observation is the listing MRR holds and an Apply's
// readback matches it.
ContextScript listing_terms(const FakeService& service, const FakeMrr& mrr, const TestPki& pki) {
  ContextScript script;
  script.account_id = service.session().account_id;
  script.grant_id = kDemoGrantId;
  script.provider_userid = mrr.account().userid;
  script.marketplace = marketplace_of(mrr, pki);
  return script;
}

// The rig's economics head as the economics side holds it: what a price
// is named on once the first Review has synchronized the owner economics.
PricingEconomicsOf economics_heads(const FakeEconomicsService& economics) {
  return [&economics](const std::string& rig_id) -> std::optional<PricingEconomicsHead> {
    const auto identity = economics.head_identity(rig_id);
    const auto reference = economics.head_reference(rig_id);
    if (!identity || !reference) return std::nullopt;
    PricingEconomicsHead head;
    head.economics_reference = *reference;
    head.effective_settings_digest = identity->effective_settings_digest;
    head.commercial_policy_digest = identity->commercial_policy_digest;
    return head;
  };
}

// The members of the demo account's grant; the session's own come from the
// sign-in, per request.
Binding grant_members(const std::string& provider_userid) {
  Binding session;
  session.grant_id = kDemoGrantId;
  session.provider = "miningrigrentals";
  session.provider_userid = provider_userid;
  return session;
}

PricingScenario pricing_terms(const FakeSessionStartService& sign_ins, const FakeEconomicsService& economics,
                              const std::string& provider_userid, std::shared_ptr<const PolicyLimits> limits) {
  PricingScenario scenario;
  scenario.session = grant_members(provider_userid);
  scenario.issued_session = sign_ins.issued_session_source();
  scenario.require_issued_context = true;
  scenario.economics_of = economics_heads(economics);
  scenario.default_decision.candidate_price = kDemoCandidatePrice;
  // An automatic cycle starts right after the tick renewed the scope's
  // signed listing, so its write waits out the marketplace's send pacing
  // (about 30 s): the recommendation has to outlive that wait.
  scenario.recommendation_lifetime_seconds = kDemoRecommendationSeconds;
  scenario.limits = std::move(limits);
  return scenario;
}

ListingScenario listing_update_terms(const FakeSessionStartService& sign_ins, const FakeEconomicsService& economics,
                                     const FakePricingService& pricing, const std::string& provider_userid,
                                     std::shared_ptr<const PolicyLimits> limits) {
  ListingScenario scenario;
  scenario.session = grant_members(provider_userid);
  scenario.issued_session = sign_ins.issued_session_source();
  scenario.require_issued_context = true;
  scenario.economics_of = economics_heads(economics);
  scenario.pricing = &pricing;
  scenario.limits = std::move(limits);
  return scenario;
}

EconomicsSession economics_terms(const FakeSessionStartService& sign_ins) {
  EconomicsSession session;
  session.grant_id = kDemoGrantId;
  session.issued_session = sign_ins.issued_session_source();
  return session;
}

PremiumSession premium_terms(const FakeSessionStartService& sign_ins) {
  PremiumSession session;
  session.issued_session = sign_ins.issued_session_source();
  return session;
}

// A demo rig as MRR lists it: its capacity, BTC at the listed price per TH
// a day, MRR's own automatic pricing off (a rig priced here must not be
// priced by MRR too).
Json demo_rig(const char* id, const std::string& owner) {
  Json rig = FakeMrr::sample_rig(id, owner);
  rig["hashrate"]["advertised"] = {
      {"hash", kDemoAdvertisedTh}, {"type", "th"}, {"nice", std::string(kDemoAdvertisedTh) + " TH/s"}};
  rig["hashrate"]["last_5min"] = {{"hash", "39.6"}, {"type", "th"}, {"nice", "39.6 TH/s"}};
  rig["price"]["BTC"]["price"] = kDemoListedPrice;
  rig["price"]["BTC"]["autoprice"] = false;
  return rig;
}

// The demo rental runs when the fakes start: a day's rental begun 19 hours
// earlier, so 5 hours remain, dated by the same clock the demo runs on.
constexpr std::uint64_t kDemoRentalHours = 24;
constexpr std::uint64_t kDemoRentalHoursLeft = 5;

std::string utc_text(std::uint64_t unix_seconds) {
  return format_utc_timestamp(unix_seconds).value_or("1970-01-01 00:00:00 UTC");
}

Json running_rental(const Json& rig, std::uint64_t now_unix) {
  Json rental = FakeMrr::sample_rental("9001", rig);
  const std::uint64_t end = now_unix + kDemoRentalHoursLeft * 3600;
  rental["start"] = utc_text(end - kDemoRentalHours * 3600);
  rental["end"] = utc_text(end);
  rental["length"] = std::to_string(kDemoRentalHours);
  rental["rig"]["status"]["hours"] = std::to_string(kDemoRentalHoursLeft);
  // Rented at the listed price: a day of the rig's capacity (both texts
  // are canonical decimals, as the constants above are written).
  const Fixed18 paid = price_units(kDemoListedPrice).value() * price_units(kDemoAdvertisedTh).value() / kUnitsPerOne;
  rental["price"]["advertised"] = kDemoListedPrice;
  rental["price"]["paid"] = price_units_text(paid);
  rental["price_converted"]["advertised"] = kDemoListedPrice;
  return rental;
}

// MRR's status of a rig with a running rental: rented, with the hours left.
Json rented(Json rig) {
  rig["status"]["status"] = "rented";
  rig["status"]["rented"] = true;
  rig["status"]["hours"] = std::to_string(kDemoRentalHoursLeft);
  return rig;
}

}  // namespace

std::map<std::string, std::string, std::less<>> demo_usd_per_coin() {
  // The fake rates are units per USD; a coin's USD is their inverse, cut
  // to the 12 places a price is counted in.
  std::map<std::string, std::string, std::less<>> usd;
  for (const FakeRate& rate : kFakeRates) {
    const auto per_usd = price_units(rate.per_usd);
    if (!per_usd || *per_usd == 0) continue;
    usd.emplace(rate.code, price_units_text(kUnitsPerOne * kUnitsPerOne / *per_usd));
  }
  return usd;
}

DemoFakes::DemoFakes(std::uint64_t now_unix, const std::optional<std::string>& profile_folder,
                     const std::optional<std::string>& approved_file, const std::optional<std::string>& state_file)
    : mrr(pki),
      rates(pki),
      clock_(std::make_shared<FakeClock>(now_unix)),
      enrolled_(approved_at_start(approval_of(profile_folder, approved_file))),
      state_file_(state_file),
      service(pki, clock_, session_of(enrolled_)),
      checkins(service),
      sign_ins(service, approval_of(profile_folder, approved_file)),
      // The longest authority the app accepts: a lease must outlast the
      // app's renewal margin for a preparation to count it as current.
      controllers(service, ControllerTerms{kDemoGrantId, kDemoLeaseSeconds}),
      rig_proofs(service, proof_terms(controllers, mrr.account().userid)),
      listings(service, listing_terms(service, mrr, pki)),
      economics(service, economics_terms(sign_ins)),
      premium(service, premium_terms(sign_ins)),
      pricing(service, pricing_terms(sign_ins, economics, mrr.account().userid, limits_)),
      shared_pricing(service, pricing),
      listing_updates(service, listing_update_terms(sign_ins, economics, pricing, mrr.account().userid, limits_)),
      live_feed(pki.issue("localhost"), live_feed_script()) {
  const Json first = rented(demo_rig(kDemoRentedRig, mrr.account().owner));
  Json second = demo_rig(kDemoSecondRig, mrr.account().owner);
  second["name"] = "Demo rig two";
  mrr.put_rig(first);
  mrr.put_rig(std::move(second));
  mrr.put_rental(running_rental(first, now_unix));
  SharedPricingDecision shared;
  shared.common_candidate = kDemoCandidatePrice;
  shared_pricing.decide(shared);
  shared_pricing.quote_economics_of(economics_heads(economics));
  shared_pricing.honour(limits_);
  pricing.answer_cohorts_with(shared_pricing.responder());
  checkins.follow_sign_ins(sign_ins.issued_session_source());
  controllers.put_rig(kDemoRentedRig, kDemoControllerGeneration);
  controllers.put_rig(kDemoSecondRig, kDemoControllerGeneration);
  // Verified as the marketplace lists them: the names and algorithms shown.
  for (const char* id : {kDemoRentedRig, kDemoSecondRig}) {
    const Json rig = *mrr.rig(id);
    rig_proofs.put_rig({id, rig.at("name").get<std::string>(), rig.at("type").get<std::string>()});
  }
  if (state_file_) {
    restore_kept_state();
    service.after_each_answer([this] { save_kept_state(); });
  }
}

DemoFakes::~DemoFakes() {
  service.after_each_answer(nullptr);
  std::lock_guard<std::mutex> lock(saving_);
  saving_stopped_ = true;
}

std::string DemoFakes::last_save_problem() const {
  std::lock_guard<std::mutex> lock(saving_);
  return save_problem_;
}

namespace {
constexpr std::uint64_t kKeptStateVersion = 1;
}  // namespace

Json DemoFakes::kept_state() const {
  // The recorded replies the executions' recoveries send again, byte for byte.
  Json records = Json::array();
  for (const std::string& id : listing_updates.recovered_request_ids()) {
    for (const FakeService::KeptRecord& record : service.records_of(id)) {
      records.push_back(
          {{"name", record.name}, {"request_id", record.request_id}, {"body", record.body}, {"reply", record.reply}});
    }
  }
  return {{"version", kKeptStateVersion},
          {"listing_executions", listing_updates.saved_state()},
          {"controllers", controllers.saved_state()},
          {"records", std::move(records)},
          {"session", sign_ins.saved_state()},
          {"economics", economics.saved_state()}};
}

void DemoFakes::restore_kept_state() {
  std::string why;
  const std::optional<std::string> text = read_kept_state(*state_file_, why);
  if (!text) {
    state_problem_ = why;
    return;
  }
  const Json kept = Json::parse(*text, nullptr, false);
  const auto part = [&kept](const char* name) -> const Json* {
    if (!kept.is_object()) return nullptr;
    const auto found = kept.find(name);
    return found == kept.end() ? nullptr : &*found;
  };
  const Json* version = part("version");
  const Json* executions = part("listing_executions");
  const Json* leases = part("controllers");
  const Json* records = part("records");
  // Kept since the granted session and the economics heads were kept too: a
  // state kept before then has neither, and starts them afresh.
  const Json* session = part("session");
  const Json* heads = part("economics");
  std::vector<FakeService::KeptRecord> kept_records;
  bool readable = version != nullptr && *version == kKeptStateVersion && executions != nullptr &&
                  leases != nullptr && records != nullptr && records->is_array();
  for (std::size_t i = 0; readable && i < records->size(); ++i) {
    const Json& record = (*records)[i];
    FakeService::KeptRecord one;
    for (auto [name, out] : {std::pair{"name", &one.name}, std::pair{"request_id", &one.request_id},
                             std::pair{"body", &one.body}, std::pair{"reply", &one.reply}}) {
      const auto found = record.is_object() ? record.find(name) : record.end();
      readable = readable && record.is_object() && found != record.end() && found->is_string();
      if (readable) *out = found->get<std::string>();
    }
    if (readable) kept_records.push_back(std::move(one));
  }
  // Both sides or neither: a lease state without its executions would be
  // another service's.
  const Json fresh = listing_updates.saved_state();
  readable = readable && listing_updates.restore_state(*executions);
  const Json fresh_leases = controllers.saved_state();
  const Json fresh_session = sign_ins.saved_state();
  readable = readable && controllers.restore_state(*leases) &&
             (session == nullptr || sign_ins.restore_state(*session)) &&
             (heads == nullptr || economics.restore_state(*heads));
  if (!readable) {
    listing_updates.restore_state(fresh);
    controllers.restore_state(fresh_leases);
    sign_ins.restore_state(fresh_session);
  }
  if (!readable) {
    state_problem_ = *state_file_ + " is not a state this service kept";
    return;
  }
  for (FakeService::KeptRecord& record : kept_records) service.restore_record(std::move(record));
  saved_text_ = *text;
}

void DemoFakes::save_kept_state() {
  std::lock_guard<std::mutex> lock(saving_);
  if (saving_stopped_) return;
  const std::string text = kept_state().dump(1) + "\n";
  if (text == saved_text_) return;
  std::string why;
  if (!write_kept_state(*state_file_, text, why)) {
    // Said once per failure; the next change tries again.
    if (why != save_problem_) std::fprintf(stderr, "Error: the service's state is not kept: %s\n", why.c_str());
    save_problem_ = why;
    return;
  }
  save_problem_.clear();
  saved_text_ = text;
}

std::vector<RecordedRequest> DemoFakes::listing_writes() const {
  std::vector<RecordedRequest> writes;
  for (RecordedRequest& request : mrr.requests()) {
    if (request.target.find("/rig/batch") != std::string::npos) writes.push_back(std::move(request));
  }
  return writes;
}

Json DemoFakes::settings() const {
  return {
      {"demonstration", true},
      {"mrr_api_base", mrr.api_base()},
      {"mrr_resolve", mrr.resolve_entry()},
      {"service_origin", service.origin()},
      {"service_resolve", service.resolve_entry()},
      {"ca_bundle", pki.ca_bundle_path()},
      {"service_key", kDemoServiceKeyBase64},
      {"mrr_api_key", mrr.account().api_key},
      {"mrr_api_secret", mrr.account().api_secret},
      {"live_feed_port", live_feed.port()},
      {"exchange_rate_origin", rates.origin()},
      {"exchange_rate_resolve", rates.resolve_entry()},
  };
}

}  // namespace bw::testing
