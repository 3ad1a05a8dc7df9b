#include "profile/price_journal/tables/price_replay_frame.h"

#include "profile/price_journal/head/journal_head.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <tuple>
#include <mutex>
#include <string>
#include <utility>

#include "core/util/streaming_sha256.h"

namespace bw {
namespace {

thread_local PriceReplayFrame* open_frame = nullptr;

void append_field(std::string& out, std::string_view bytes) {
  const std::uint64_t length = bytes.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xffU));
  out.append(bytes);
}

std::string keyed(std::string_view tag, const Ed25519PublicKey& key) {
  std::string out(tag);
  out.push_back('\0');
  append_field(out, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return out;
}

// The records the last frame to close met, for the next one to open.
template <class Row>
struct CarriedRecords {
  std::mutex mutex;
  std::map<Sha512, Row> rows;
  std::map<Sha512, JournalEntry> entries;
};

template <class Row>
CarriedRecords<Row>& carried() {
  static CarriedRecords<Row> records;
  return records;
}

template <class Map>
const typename Map::mapped_type* find_touched(Map& touched, Map& carried_map, const Sha512& key) {
  if (auto found = touched.find(key); found != touched.end()) return &found->second;
  auto from = carried_map.find(key);
  if (from == carried_map.end()) return nullptr;
  auto moved = touched.insert_or_assign(key, std::move(from->second)).first;
  carried_map.erase(from);
  return &moved->second;
}

// SHA-512 of the spans one after the other. Hashing memory cannot fail
// short of allocation failure, which leaves no key to return: end the
// process rather than hand out a wrong one.
Sha512 sha512_of_spans(std::span<const std::span<const std::uint8_t>> parts) {
  StreamingSha512 hash;
  for (auto part : parts) hash.update(part);
  auto digest = hash.finish();
  if (!digest) std::abort();
  return *digest;
}

constexpr std::size_t kMaxCarriedRows = kMaxPriceExecutions + 64;
constexpr std::size_t kMaxCarriedEntries = kMaxPriceJournalEntries + 256;

// The smaller map is spliced into the larger: a write meets a handful of
// records, and moving thousands of carried nodes into its few cost more
// than the write. A key is the digest of the bytes its record decodes
// from, so where both maps hold it, either copy is the same record.
template <class Map>
void keep_carried(Map& touched, Map& carried_map, std::size_t bound) {
  if (touched.size() + carried_map.size() > bound) return;
  if (touched.size() < carried_map.size()) {
    carried_map.merge(touched);
    touched.swap(carried_map);
    return;
  }
  touched.merge(carried_map);
}

}  // namespace

PriceReplayFrame::PriceReplayFrame() {
  if (open_frame == nullptr) {
    open_frame = this;
    owner_ = true;
    auto& records = carried<KeptRow>();
    std::lock_guard<std::mutex> hold(records.mutex);
    carried_rows_ = std::move(records.rows);
    carried_entries_ = std::move(records.entries);
    records.rows.clear();
    records.entries.clear();
  }
}

PriceReplayFrame::~PriceReplayFrame() {
  if (!owner_) return;
  open_frame = nullptr;
  // What this frame met, and what it was handed but did not meet while
  // both fit the journal's own bounds (a write that found its whole load in
  // the kept replay meets no record, yet the next one needs them); past
  // them, only what this frame met, so that superseded records do not pile up.
  keep_carried(rows_, carried_rows_, kMaxCarriedRows);
  keep_carried(entries_, carried_entries_, kMaxCarriedEntries);
  auto& records = carried<KeptRow>();
  std::lock_guard<std::mutex> hold(records.mutex);
  records.rows = std::move(rows_);
  records.entries = std::move(entries_);
}

PriceReplayFrame* PriceReplayFrame::current() { return open_frame; }

const OpenPriceExecution* PriceReplayFrame::find_row(const Sha512& key) const {
  if (!owner_) return open_frame != nullptr && open_frame != this ? open_frame->find_row(key) : nullptr;
  const KeptRow* kept = find_touched(rows_, carried_rows_, key);
  return kept != nullptr ? &kept->execution : nullptr;
}

const PhaseDigests* PriceReplayFrame::find_row_digests(const Sha512& key) const {
  if (!owner_) return open_frame != nullptr && open_frame != this ? open_frame->find_row_digests(key) : nullptr;
  const KeptRow* kept = find_touched(rows_, carried_rows_, key);
  return kept != nullptr && kept->digests ? &*kept->digests : nullptr;
}

void PriceReplayFrame::keep_row(const Sha512& key, const OpenPriceExecution& execution) {
  keep_row(key, OpenPriceExecution(execution));
}

void PriceReplayFrame::keep_row(const Sha512& key, OpenPriceExecution&& execution,
                                std::optional<PhaseDigests> digests) {
  if (!owner_) {
    if (open_frame != nullptr && open_frame != this) {
      open_frame->keep_row(key, std::move(execution), std::move(digests));
    }
    return;
  }
  rows_.insert_or_assign(key, KeptRow{std::move(execution), std::move(digests)});
}

const JournalEntry* PriceReplayFrame::find_entry(const Sha512& key) const {
  if (!owner_) return open_frame != nullptr && open_frame != this ? open_frame->find_entry(key) : nullptr;
  return find_touched(entries_, carried_entries_, key);
}

void PriceReplayFrame::keep_entry(const Sha512& key, const JournalEntry& entry) {
  keep_entry(key, JournalEntry(entry));
}

void PriceReplayFrame::keep_entry(const Sha512& key, JournalEntry&& entry) {
  if (!owner_) {
    if (open_frame != nullptr && open_frame != this) open_frame->keep_entry(key, std::move(entry));
    return;
  }
  entries_.insert_or_assign(key, std::move(entry));
}

const OpenPriceExecution* PriceReplayFrame::peek_row(const Sha512& key, const PhaseDigests** digests) const {
  if (!owner_) return open_frame != nullptr && open_frame != this ? open_frame->peek_row(key, digests) : nullptr;
  const KeptRow* kept = nullptr;
  if (auto found = rows_.find(key); found != rows_.end()) {
    kept = &found->second;
  } else if (auto carried_row = carried_rows_.find(key); carried_row != carried_rows_.end()) {
    kept = &carried_row->second;
  }
  if (kept == nullptr) return nullptr;
  if (digests != nullptr) *digests = kept->digests ? &*kept->digests : nullptr;
  return &kept->execution;
}

const JournalEntry* PriceReplayFrame::peek_entry(const Sha512& key) const {
  if (!owner_) return open_frame != nullptr && open_frame != this ? open_frame->peek_entry(key) : nullptr;
  auto found = entries_.find(key);
  if (found != entries_.end()) return &found->second;
  found = carried_entries_.find(key);
  return found != carried_entries_.end() ? &found->second : nullptr;
}

bool PriceReplayFrame::holds_entries() const {
  if (!owner_) return open_frame != nullptr && open_frame != this && open_frame->holds_entries();
  return !entries_.empty() || !carried_entries_.empty();
}

Sha512 price_row_key(const PriceExecutionRow& row, const Ed25519PublicKey& key) {
  // The same bytes as one string of the tag, the key and every framed cell,
  // hashed part by part: a settled row's cells are some 40 KB, not worth
  // copying together only to be hashed.
  const std::string head = keyed("velmorant.brackenway.price-row-frame/v1", key);
  constexpr std::size_t kFields = 4 + std::tuple_size_v<decltype(row.later)>;
  std::array<std::array<char, 9>, kFields> frames{};
  std::array<std::span<const std::uint8_t>, 1 + 2 * kFields> parts{};
  std::size_t at = 0;
  parts[at++] = bytes_of(head);
  auto add = [&](std::size_t field, std::string_view bytes, bool marked, bool present) {
    std::array<char, 9>& frame = frames[field];
    std::size_t used = 0;
    if (marked) frame[used++] = present ? '\1' : '\0';
    if (present) {
      const std::uint64_t length = bytes.size();
      for (int shift = 56; shift >= 0; shift -= 8) frame[used++] = static_cast<char>((length >> shift) & 0xffU);
    }
    parts[at++] = bytes_of(std::string_view(frame.data(), used));
    parts[at++] = present ? bytes_of(bytes) : std::span<const std::uint8_t>{};
  };
  add(0, row.execution_id, false, true);
  add(1, row.key_hash, false, true);
  add(2, row.rig_id, false, true);
  add(3, row.prepared, false, true);
  for (std::size_t i = 0; i < row.later.size(); ++i) {
    const auto& cell = row.later[i];
    add(4 + i, cell ? std::string_view(*cell) : std::string_view(), true, cell.has_value());
  }
  return sha512_of_spans(std::span<const std::span<const std::uint8_t>>(parts.data(), at));
}

Sha512 journal_entry_key(std::string_view stored, const Ed25519PublicKey& key) {
  std::string bytes = keyed("velmorant.brackenway.journal-entry-frame/v1", key);
  append_field(bytes, stored);
  return sha512(bytes);
}

}  // namespace bw
