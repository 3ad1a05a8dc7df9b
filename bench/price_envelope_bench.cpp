// Reading one stored phase envelope as the journal's replay does (strict
// parse, record readers, signature check through the process memo, digest
// of the rewritten text), beside nlohmann's plain parse of the same text.
// The cells hold a terminal payload with a request and a reply of the given
// request size, the reply a quarter of it.

#include <benchmark/benchmark.h>

#include <string>

#include "core/json/json.h"
#include "profile/price_journal/entries/payload.h"
#include "profile/price_journal/entries/price_envelope.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

// JSON-like bytes: the characters a stored Pending is made of.
JournalBytes json_like(std::size_t n) {
  const std::string pattern = R"({"request_id":"0123456789abcdef","payload":{"price":"0.00015"}},)";
  JournalBytes bytes;
  bytes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(pattern[i % pattern.size()]));
  return bytes;
}

std::string stored_cell(std::size_t request_bytes) {
  auto e = sign_price_envelope("execution-0123456789", std::string(64, 'a'), 1'800'000'000,
                               AttemptedNotAppliedPayload{json_like(request_bytes),
                                                          json_like(request_bytes / 4)},
                               testing::installation_key(), testing::installation_verifier());
  if (!e) return {};
  auto text = write_price_envelope(*e);
  return text ? *text : std::string();
}

void BM_ReadVerifyDigestEnvelope(benchmark::State& state) {
  const std::string cell = stored_cell(static_cast<std::size_t>(state.range(0)));
  if (cell.empty()) state.SkipWithError("cell not built");
  for (auto _ : state) {
    auto e = read_price_envelope(cell, testing::installation_verifier());
    if (!e) state.SkipWithError("refused");
    auto digest = price_envelope_digest(*e);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(cell.size()));
  state.counters["cell_bytes"] = static_cast<double>(cell.size());
}

void BM_PlainParseOfTheSameCell(benchmark::State& state) {
  const std::string cell = stored_cell(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Json tree = Json::parse(cell);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(cell.size()));
}

void BM_WriteEnvelope(benchmark::State& state) {
  const std::string cell = stored_cell(static_cast<std::size_t>(state.range(0)));
  auto e = parse_price_envelope(cell);
  if (!e) state.SkipWithError("refused");
  for (auto _ : state) {
    auto text = write_price_envelope(*e);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(cell.size()));
}

BENCHMARK(BM_ReadVerifyDigestEnvelope)->Arg(1'024)->Arg(4'096)->Arg(16'384);
BENCHMARK(BM_PlainParseOfTheSameCell)->Arg(1'024)->Arg(4'096)->Arg(16'384);
BENCHMARK(BM_WriteEnvelope)->Arg(1'024)->Arg(4'096)->Arg(16'384);

}  // namespace
}  // namespace bw
