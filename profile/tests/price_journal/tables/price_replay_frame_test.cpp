// The sharing inside one write: keys that tell every stored cell and the
// installation key apart, and a frame that hands the next one what it met,
// within the journal's bounds.

#include "profile/price_journal/tables/price_replay_frame.h"

#include <gtest/gtest.h>

#include "profile/price_journal/head/journal_head.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

PriceExecutionRow sample_row() {
  PriceExecutionRow row{"execution-1", std::string(64, 'e'), "42", "prepared-bytes", {}};
  row.later[1] = "claim-bytes";
  return row;
}

TEST(PriceReplayFrame, RowKeysTellEveryCellAndTheKeyApart) {
  const Ed25519PublicKey key = testing::installation_key().public_key();
  const Sha512 base = price_row_key(sample_row(), key);
  struct Case {
    const char* what;
    void (*change)(PriceExecutionRow&);
  };
  const Case cases[] = {
      {"execution id", [](PriceExecutionRow& r) { r.execution_id = "execution-2"; }},
      {"key hash", [](PriceExecutionRow& r) { r.key_hash = std::string(64, 'f'); }},
      {"rig", [](PriceExecutionRow& r) { r.rig_id = "43"; }},
      {"prepared cell", [](PriceExecutionRow& r) { r.prepared = "prepared-byteS"; }},
      {"an absent cell made empty", [](PriceExecutionRow& r) { r.later[0] = ""; }},
      {"a cell moved to another phase",
       [](PriceExecutionRow& r) {
         r.later[2] = r.later[1];
         r.later[1].reset();
       }},
      {"bytes moved across a cell border",
       [](PriceExecutionRow& r) {
         r.execution_id = "execution-142";
         r.rig_id = "";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PriceExecutionRow changed = sample_row();
    c.change(changed);
    EXPECT_NE(price_row_key(changed, key), base);
  }
  EXPECT_NE(price_row_key(sample_row(), testing::service_key().public_key()), base);
  // The key is SHA-512 of the tag, the installation key and each cell with
  // its 8-byte big-endian length (a later cell after a 1 byte, an absent
  // one as a 0 byte alone), hashed part by part.
  auto framed = [](std::string_view bytes) {
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((bytes.size() >> shift) & 0xffU));
    out.append(bytes);
    return out;
  };
  const PriceExecutionRow row = sample_row();
  std::string whole("velmorant.brackenway.price-row-frame/v1");
  whole.push_back('\0');
  whole += framed(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  for (const std::string* cell : {&row.execution_id, &row.key_hash, &row.rig_id, &row.prepared}) {
    whole += framed(*cell);
  }
  for (const auto& cell : row.later) {
    whole.push_back(cell ? '\1' : '\0');
    if (cell) whole += framed(*cell);
  }
  EXPECT_EQ(base, sha512(whole));
  EXPECT_NE(journal_entry_key("entry", key), journal_entry_key("entry", testing::service_key().public_key()));
}

TEST(PriceReplayFrame, SharesWhileOpenAndCarriesWhatItMetToTheNextWrite) {
  const Sha512 key = price_row_key(sample_row(), testing::installation_key().public_key());
  const Sha512 entry = journal_entry_key("entry", testing::installation_key().public_key());
  EXPECT_EQ(PriceReplayFrame::current(), nullptr);
  {
    PriceReplayFrame outer;
    EXPECT_EQ(PriceReplayFrame::current(), &outer);
    outer.keep_row(key, OpenPriceExecution{});
    outer.keep_entry(entry, JournalEntry{});
    {
      // A frame opened inside shares the open one.
      PriceReplayFrame inner;
      EXPECT_EQ(PriceReplayFrame::current(), &outer);
      EXPECT_NE(inner.find_row(key), nullptr);
    }
    EXPECT_NE(outer.find_row(key), nullptr);
  }
  EXPECT_EQ(PriceReplayFrame::current(), nullptr);
  // A write that met nothing still hands on what it was given.
  { PriceReplayFrame untouched; }
  PriceReplayFrame next;
  EXPECT_NE(next.find_row(key), nullptr);
  EXPECT_NE(next.find_entry(entry), nullptr);
}

// More records than the journal can hold live: a frame then hands on only
// what it met itself, never the superseded rest.
TEST(PriceReplayFrame, PastTheJournalsBoundsOnlyWhatTheFrameMetIsCarried) {
  const Ed25519PublicKey installation = testing::installation_key().public_key();
  auto key_of = [&](std::uint64_t n) {
    PriceExecutionRow row = sample_row();
    row.execution_id = "execution-" + std::to_string(n);
    return price_row_key(row, installation);
  };
  const std::uint64_t many = kMaxPriceExecutions + 65;
  {
    PriceReplayFrame first;
    for (std::uint64_t n = 0; n < many; ++n) first.keep_row(key_of(n), OpenPriceExecution{});
  }
  {
    PriceReplayFrame second;
    EXPECT_NE(second.find_row(key_of(0)), nullptr);
    second.keep_row(key_of(many), OpenPriceExecution{});
  }
  PriceReplayFrame third;
  EXPECT_NE(third.find_row(key_of(0)), nullptr);
  EXPECT_NE(third.find_row(key_of(many)), nullptr);
  EXPECT_EQ(third.find_row(key_of(1)), nullptr);
}

}  // namespace
}  // namespace bw
