// The public page parsers on pages at their size limit, beside a plain
// memchr scan of the same bytes for '<' as the floor of any HTML reader.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "client/public_pages/market_cards.h"
#include "client/public_pages/rig_list_page.h"
#include "testing/public_pages.h"

namespace {

// Ordinary page markup (navigation, links, spans) up to `bytes`.
std::string filler(std::size_t bytes) {
  const std::string item =
      "<li class=\"item\"><a href=\"/rigs/123?currency=BTC\">Rig 123</a> "
      "<span title=\"hint\">1.2P&nbsp;now</span></li>\n";
  std::string out;
  while (out.size() + item.size() <= bytes) out += item;
  // The loop stops before an item would pass `bytes`, so this subtraction cannot wrap, and the
  // spaces bring the length to exactly `bytes`. An item is 107 characters: for 250 bytes, two
  // items make 214 and 36 spaces follow.
  out.append(bytes - out.size(), ' ');
  return out;
}

std::string market_page_at_limit() {
  bw::testing::MarketPageSpec spec;
  // Rendered once without filler to measure the fixed markup. That must not exceed the limit, or
  // the unsigned subtraction below would wrap to a huge filler.
  const auto size = bw::testing::market_page_html(spec).size();
  spec.filler = filler(bw::kMaxPublicHtmlBytes - size);
  return bw::testing::market_page_html(spec);
}

std::string rig_list_at_limit() {
  bw::testing::RigListSpec spec;
  spec.record_line = "Showing records 1-25 of 400 not including 12 rented";
  spec.rows = bw::testing::rig_rows(1000, 25);
  // Measured only after the record line and rows are set, since their bytes count against the
  // limit too.
  const auto size = bw::testing::rig_list_html(spec).size();
  spec.filler = filler(bw::kMaxPublicHtmlBytes - size);
  return bw::testing::rig_list_html(spec);
}

void memchr_scan(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    std::size_t count = 0;
    const char* p = page.data();
    const char* end = p + page.size();
    // Each search resumes one past the last match, and null ends the loop, also when no bytes
    // remain. In "<a><b>" it stops at offsets 0 and 3, so `count` ends at 2.
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p))))) {
      ++count;
      ++p;
    }
    // Keeps the compiler from dropping the scan, whose count nothing else reads.
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

void BM_MarketCards(benchmark::State& state) {
  const std::string page = market_page_at_limit();
  // Parsed once before timing: a refused page reports an error and the loop below runs no
  // iterations, so a quick refusal is never timed as a parse.
  if (!bw::parse_market_cards(page, bw::MarketCurrency::BTC)) state.SkipWithError("refused");
  for (auto _ : state) benchmark::DoNotOptimize(bw::parse_market_cards(page, bw::MarketCurrency::BTC));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
// The page is built as the argument, before the timed loop starts.
void BM_MarketCardsMemchr(benchmark::State& state) { memchr_scan(state, market_page_at_limit()); }

void BM_RigList(benchmark::State& state) {
  const std::string page = rig_list_at_limit();
  if (!bw::parse_rig_list_page(page, bw::MarketCurrency::BTC, 1)) state.SkipWithError("refused");
  for (auto _ : state) {
    benchmark::DoNotOptimize(bw::parse_rig_list_page(page, bw::MarketCurrency::BTC, 1));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
void BM_RigListMemchr(benchmark::State& state) { memchr_scan(state, rig_list_at_limit()); }

BENCHMARK(BM_MarketCards);
BENCHMARK(BM_MarketCardsMemchr);
BENCHMARK(BM_RigList);
BENCHMARK(BM_RigListMemchr);

}  // namespace
