// The canonical encoder and the strict reader against nlohmann's dump() and
// parse() on the same realistic record of about 64 KiB: a shared-cohort
// pricing reply with nested objects, arrays, hex digests, non-ASCII labels
// and 64-bit integers.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/json/strict_json.h"

namespace {

using bw::Json;

// A lower bound, not an exact size: the fixture grows by whole members until its compact dump is
// at least this long.
constexpr std::size_t kTargetBytes = 64 * 1024;

// Makes digest-shaped filler, not a hash of anything. A shift-and-xor generator steps once per
// character and its low four bits pick the digit, so the same seed gives the same 64 characters in
// every run.
std::string hex_digest(std::uint64_t seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  // The + 1 matters for seed 0, which member 0 uses: a state of 0 would stay 0 under shifts and
  // xors and give 64 zeros. From state 1 the first step gives 0x40822041, so the first digit is
  // '1'.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (char& c : text) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = kHex[state & 15U];
  }
  return text;
}

Json cohort_member(std::uint64_t i) {
  Json policy = Json::object();
  policy["revision"] = "shared-usd-day-balanced-v1";
  policy["bounds_basis"] = "usd_per_listing_day";
  // The remainder keeps the text between "4.1" and "4.97", below the maximum of "12.5" for every
  // i.
  policy["minimum_usd_day"] = "4." + std::to_string(i % 97 + 1);
  policy["maximum_usd_day"] = "12.5";
  policy["premium_fraction"] = "0.1";
  policy["max_step_percent"] = "10";
  // Members 0, 3, 6 and so on carry null here, so the record mixes null and string values under
  // one key.
  policy["daily_movement_percent"] = i % 3 == 0 ? Json(nullptr) : Json("25");
  policy["hysteresis_fraction"] = "0";
  policy["cooldown_seconds"] = std::uint64_t{3600};
  policy["delivery_ok"] = true;
  policy["booking_safe"] = true;
  policy["uncertain_write"] = false;

  Json observations = Json::array();
  for (std::uint64_t k = 0; k < 6; ++k) {
    // The hashrate stays above the signed 64-bit maximum, so it has to be held as an unsigned
    // integer. The times differ by member and by k: member 2 with k = 3 gets 1,700,000,123.
    observations.push_back(Json::object({{"at", 1'700'000'000ULL + i * 60 + k},
                                         {"hashrate", 18'446'744'073'709'000'000ULL - i * k},
                                         {"ok", k % 2 == 0}}));
  }

  Json member = Json::object();
  member["rig_id"] = std::to_string(100'000 + i);
  // The shift binds tighter than the or, so this is 2^40 with i in the low bits: i = 5 gives
  // 1,099,511,627,781, too wide for 32 bits.
  member["generation"] = std::uint64_t{1} << 40 | i;
  member["proof_id"] = "proof-" + std::to_string(i) + "-AbCdEfGhIjKlMnOp";
  member["currency"] = i % 2 == 0 ? "BTC" : "LTC";
  member["label"] = "Rig Zürich № " + std::to_string(i) + " — grün ✓";
  member["policy"] = std::move(policy);
  member["policy_digest"] = hex_digest(i);
  // The offset keeps these seeds apart from the policy digests' seeds. Two 64-character digests
  // per member mean the record is full well before i reaches 10,000.
  member["observation_digest"] = hex_digest(i + 10'000);
  member["observations"] = std::move(observations);
  member["tags"] = Json::array({"sha256", "asic", "europe", "wärme"});
  return member;
}

struct Fixture {
  Json tree;
  std::string text;  // the compact text that a reader receives
};

// Built once, on the first call. The benchmarks call it before their loops, so the building is not
// timed and all of them work on the same record.
const Fixture& fixture() {
  static const Fixture built = [] {
    Fixture f;
    f.tree = Json::object();
    f.tree["protocol"] = "brackenway-control-pricing-v2";
    f.tree["operation"] = "pricing_recommend";
    f.tree["issued_at"] = std::uint64_t{1'700'000'000};
    f.tree["cohort_digest"] = hex_digest(1);
    f.tree["cohort_members"] = Json::array();
    for (std::uint64_t i = 0;; ++i) {
      f.tree["cohort_members"].push_back(cohort_member(i));
      // The size is tested after each push, so the record passes the target by less than one
      // member. Dumping the whole tree for every member is slow, but happens only during the
      // build.
      if (f.tree.dump().size() >= kTargetBytes) break;
    }
    f.text = f.tree.dump();
    // The fixture must be readable by both readers and encodable canonically.
    if (!bw::parse_strict_json(f.text) || !bw::canonical_json_bytes(f.tree)) std::abort();
    return f;
  }();
  return built;
}

// Every benchmark counts the compact text's size, so the four rates compare
// the same amount of work.
void report_bytes(benchmark::State& state, const Fixture& f) {
  // The library divides this total by the measured time to get bytes per second. The canonical
  // encoder's own output length is not used.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.text.size()));
  state.counters["record_bytes"] = static_cast<double>(f.text.size());
}

void BM_CanonicalJsonBytes(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // The result is destroyed at the end of each iteration, so freeing it is part of the time, as
    // in the other three loops.
    auto bytes = bw::canonical_json_bytes(f.tree);
    benchmark::DoNotOptimize(bytes);
  }
  report_bytes(state, f);
}

void BM_NlohmannDump(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::string bytes = f.tree.dump();
    benchmark::DoNotOptimize(bytes);
  }
  report_bytes(state, f);
}

void BM_ParseStrictJson(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto tree = bw::parse_strict_json(f.text);
    benchmark::DoNotOptimize(tree);
  }
  report_bytes(state, f);
}

void BM_NlohmannParse(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    Json tree = Json::parse(f.text);
    benchmark::DoNotOptimize(tree);
  }
  report_bytes(state, f);
}

BENCHMARK(BM_CanonicalJsonBytes);
BENCHMARK(BM_NlohmannDump);
BENCHMARK(BM_ParseStrictJson);
BENCHMARK(BM_NlohmannParse);

}  // namespace
