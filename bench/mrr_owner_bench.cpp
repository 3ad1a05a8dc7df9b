// The owner data readers on a reply of 1,000 rigs and their 1,000 current
// rentals, beside nlohmann's plain parse of the same bytes in the same run.
// The readers' road is what the owner data fetch does with each reply: the
// bounded parse, the secret screen, the envelope and the record reader.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/mrr/mrr_call.h"
#include "client/mrr/owner_records.h"
#include "core/json/json.h"
#include "client/mrr/reply_json.h"
#include "core/json/strict_json.h"
#include "testing/fake_mrr/fake_mrr.h"

namespace {

using bw::Json;

// Sets the length of both lists, and the timed loop demands exactly this many records back from
// each reader.
constexpr int kRigs = 1000;
const std::string kSecret = "benchSecret0123456789abcdef0123";

// The two replies are kept as serialized text, since parsing them is part of the work measured.
// The ids are those of the rigs, in order, for the rental reader.
struct OwnerReplies {
  std::string rigs;
  std::string rentals;
  std::vector<std::string> ids;
};

// Built on the first call and shared by both benchmarks, which fetch it before their loops, so
// making the samples is not timed.
const OwnerReplies& replies() {
  static const OwnerReplies r = [] {
    OwnerReplies out;
    Json rigs = Json::array();
    Json rentals = Json::array();
    for (int i = 1; i <= kRigs; ++i) {
      Json rig = bw::testing::FakeMrr::sample_rig(std::to_string(i), "benchowner");
      // The rental is made from the rig, so this must come before the rig is moved into its list.
      // Rig ids run from "1" to "1000" and rental ids from "100001" to "101000", so the two never
      // coincide.
      rentals.push_back(bw::testing::FakeMrr::sample_rental(std::to_string(100000 + i), rig));
      rigs.push_back(std::move(rig));
      out.ids.push_back(std::to_string(i));
    }
    out.rigs = Json{{"success", true}, {"data", rigs}}.dump();
    // The counts describe one complete page: 1,000 in total, 1,000 returned, from 0. The limit is
    // a literal, so a larger kRigs needs it raised as well.
    out.rentals = Json{{"success", true},
                       {"data",
                        {{"total", kRigs}, {"returned", kRigs}, {"start", 0}, {"limit", 1000},
                         {"rentals", rentals}}}}
                      .dump();
    return out;
  }();
  return r;
}

void BM_OwnerRepliesWithTheReaders(benchmark::State& state) {
  const OwnerReplies& r = replies();
  const bw::CurrencyFlags flags = {{"BTC", true}, {"LTC", false}};
  // The same name that the sample rigs were made with.
  const std::optional<std::string> owner = "benchowner";
  for (auto _ : state) {
    std::optional<Json> rigs_value = bw::parse_mrr_reply_json(r.rigs);
    if (!rigs_value || !bw::screen_reply_for_secrets(*rigs_value, kSecret).ok()) {
      state.SkipWithError("rigs reply refused");
      return;
    }
    auto rigs = bw::parse_owned_rigs(**bw::unwrap_mrr_envelope(*rigs_value), flags);
    std::optional<Json> rentals_value = bw::parse_mrr_reply_json(r.rentals);
    // The order of the tests matters: the rentals value is dereferenced for the screen only after
    // it is known to be present.
    if (!rigs.ok() || !rentals_value ||
        !bw::screen_reply_for_secrets(*rentals_value, kSecret).ok()) {
      state.SkipWithError("rentals reply refused");
      return;
    }
    auto rentals = bw::parse_owner_rentals(**bw::unwrap_mrr_envelope(*rentals_value), r.ids, owner);
    // The counts are checked in every iteration, because a reader that dropped records would
    // otherwise just look faster.
    if (!rentals.ok() || rigs->size() != kRigs || rentals->size() != kRigs) {
      state.SkipWithError("records refused");
      return;
    }
    benchmark::DoNotOptimize(rigs);
    benchmark::DoNotOptimize(rentals);
  }
  // Both replies count once per iteration, the same sum as in the plain parse, so the two rates
  // can be compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(r.rigs.size() + r.rentals.size()));
}
BENCHMARK(BM_OwnerRepliesWithTheReaders)->Unit(benchmark::kMillisecond);

// The yardstick: it builds both trees and stops there, without screen, envelope or records. The
// time the other benchmark needs beyond this is the price of its extra steps and its different
// parser.
void BM_OwnerRepliesPlainNlohmannParse(benchmark::State& state) {
  const OwnerReplies& r = replies();
  for (auto _ : state) {
    Json rigs = Json::parse(r.rigs);
    Json rentals = Json::parse(r.rentals);
    benchmark::DoNotOptimize(rigs);
    benchmark::DoNotOptimize(rentals);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(r.rigs.size() + r.rentals.size()));
}
BENCHMARK(BM_OwnerRepliesPlainNlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
