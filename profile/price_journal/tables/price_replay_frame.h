#pragma once
// What the replays inside one profile write share. A write loads and
// verifies the whole journal before its body and verifies the committed
// state after it, and several of its steps replay the journal in between,
// all inside one transaction. While a frame is open on this thread, an
// execution row decoded once, or a journal entry read and verified once,
// is answered again for exactly the same stored bytes under the same
// installation key; every check that combines them (the chain, the counts,
// the head) still runs on what each replay reads. A decoded record is a
// function of those bytes and that key alone, so the records a write met
// are carried to the next write's frame, where an unchanged row costs a
// lookup; what is carried stays within the journal's own bounds.

#include <map>
#include <optional>
#include <string_view>

#include "core/protocol/installation_signer.h"
#include "core/util/sha.h"
#include "profile/price_journal/execution/execution_views.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/head/journal_entry.h"

namespace bw {

class PriceReplayFrame {
 public:
  // Opens the frame of this thread; inside an open one it shares that one.
  PriceReplayFrame();
  ~PriceReplayFrame();
  PriceReplayFrame(const PriceReplayFrame&) = delete;
  PriceReplayFrame& operator=(const PriceReplayFrame&) = delete;

  // The frame open on this thread, or null.
  static PriceReplayFrame* current();

  const OpenPriceExecution* find_row(const Sha512& key) const;
  // The row's phase digests (execution_phase_digests_of its execution),
  // when they were kept with it.
  const PhaseDigests* find_row_digests(const Sha512& key) const;
  void keep_row(const Sha512& key, const OpenPriceExecution& execution);
  void keep_row(const Sha512& key, OpenPriceExecution&& execution, std::optional<PhaseDigests> digests = {});
  const JournalEntry* find_entry(const Sha512& key) const;
  void keep_entry(const Sha512& key, const JournalEntry& entry);
  void keep_entry(const Sha512& key, JournalEntry&& entry);

  // What find_row and find_entry answer, without marking it met: safe on
  // several threads at once while nothing finds or keeps on this frame.
  const OpenPriceExecution* peek_row(const Sha512& key, const PhaseDigests** digests) const;
  const JournalEntry* peek_entry(const Sha512& key) const;
  bool holds_entries() const;

 private:
  struct KeptRow {
    OpenPriceExecution execution;
    std::optional<PhaseDigests> digests;
  };
  bool owner_ = false;
  // What this frame met, and what the previous frame left for it.
  mutable std::map<Sha512, KeptRow> rows_;
  mutable std::map<Sha512, JournalEntry> entries_;
  mutable std::map<Sha512, KeptRow> carried_rows_;
  mutable std::map<Sha512, JournalEntry> carried_entries_;
};

// The keys: SHA-512 over a tag, the installation key and every stored
// cell, each length-prefixed (an absent cell marked apart from an empty one).
Sha512 price_row_key(const PriceExecutionRow& row, const Ed25519PublicKey& key);
Sha512 journal_entry_key(std::string_view stored, const Ed25519PublicKey& key);

}  // namespace bw
