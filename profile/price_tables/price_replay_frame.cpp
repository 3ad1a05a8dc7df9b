/*
 * Lets nested work on one thread reuse records it has already decoded. The first frame built on a
 * thread becomes the open one and owns both maps; a frame built inside it stores nothing and
 * forwards its finds and keeps to that owner. Lookup keys hash the stored bytes together with the
 * installation key, so a change in either is a miss.
 */
#include "profile/price_tables/price_replay_frame.h"

#include <cstdint>
#include <string>

namespace bw {
namespace {

thread_local PriceReplayFrame* open_frame = nullptr;

// The length goes first as eight big-endian bytes: "ab" becomes seven 00 bytes, 02, then the two
// letters. Without it, the fields "ab", "c" and "a", "bc" would hash alike.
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

}  // namespace

PriceReplayFrame::PriceReplayFrame() {
  if (open_frame == nullptr) {
    open_frame = this;
    owner_ = true;
  }
}

PriceReplayFrame::~PriceReplayFrame() {
  // An inner frame must leave the pointer alone, or the outer one would stop being found while
  // still in use.
  if (owner_) open_frame = nullptr;
}

PriceReplayFrame* PriceReplayFrame::current() { return open_frame; }

const OpenPriceExecution* PriceReplayFrame::find_row(const Sha512& key) const {
  // The test against this keeps the forwarding from calling itself without end.
  if (!owner_) return open_frame != nullptr && open_frame != this ? open_frame->find_row(key) : nullptr;
  auto found = rows_.find(key);
  return found == rows_.end() ? nullptr : &found->second;
}

void PriceReplayFrame::keep_row(const Sha512& key, const OpenPriceExecution& execution) {
  if (!owner_) {
    if (open_frame != nullptr && open_frame != this) open_frame->keep_row(key, execution);
    return;
  }
  rows_.insert_or_assign(key, execution);
}

const JournalEntry* PriceReplayFrame::find_entry(const Sha512& key) const {
  if (!owner_) return open_frame != nullptr && open_frame != this ? open_frame->find_entry(key) : nullptr;
  auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : &found->second;
}

void PriceReplayFrame::keep_entry(const Sha512& key, const JournalEntry& entry) {
  if (!owner_) {
    if (open_frame != nullptr && open_frame != this) open_frame->keep_entry(key, entry);
    return;
  }
  entries_.insert_or_assign(key, entry);
}

Sha512 price_row_key(const PriceExecutionRow& row, const Ed25519PublicKey& key) {
  std::string bytes = keyed("velmorant.brackenway.price-row-frame/v1", key);
  append_field(bytes, row.execution_id);
  append_field(bytes, row.key_hash);
  append_field(bytes, row.rig_id);
  append_field(bytes, row.prepared);
  for (const auto& cell : row.later) {
    // The marker tells an absent cell (one 0 byte) from an empty one (a 1 byte, then a zero
    // length).
    bytes.push_back(cell ? '\1' : '\0');
    if (cell) append_field(bytes, *cell);
  }
  return sha512(bytes);
}

Sha512 journal_entry_key(std::string_view stored, const Ed25519PublicKey& key) {
  std::string bytes = keyed("velmorant.brackenway.journal-entry-frame/v1", key);
  append_field(bytes, stored);
  return sha512(bytes);
}

}  // namespace bw
