/*
 * Turns stored price rows and journal entries into verified records, reusing what the replay frame
 * open on the current thread has already decoded. A lookup key is computed from the stored bytes
 * and the verifier's public key, the frame is asked for it, and what it lacks is decoded;
 * successful decodes are then handed back to the frame. The batch calls spread hashing and
 * decoding over workers but touch the frame on the calling thread alone. The check and merge pairs
 * split the same work so that a caller can run the checks elsewhere, and each merge must follow
 * its own check.
 */
#include "profile/price_journal/tables/price_table_rows.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <string_view>
#include <tuple>
#include <utility>

#include "profile/price_journal/entries/execution_columns.h"
#include "profile/price_journal/tables/parallel_checks.h"
#include "profile/price_journal/tables/price_replay_frame.h"

namespace bw::price_rows {

ProfileResult<StatementUse> prepared(SqliteConnection& connection, std::string_view sql, int parameters) {
  BW_TRY(auto statement, connection.statement(sql));
  if (statement.parameter_count() != parameters) return profile_error(ProfileErrorKind::Database);
  return statement;
}

ProfileResult<std::string> blob_text(const StatementUse& s, int column) {
  // SQLite can store a value of another class than the column declares, unless the table is
  // strict, so the kind is tested before the bytes are read.
  if (s.column_kind(column) != StatementUse::ColumnKind::Blob) return profile_error(ProfileErrorKind::Database);
  BW_TRY(const auto raw, s.raw_bytes_column(column));
  // Built from pointer and length, so zero bytes inside the cell are kept.
  return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

ProfileResult<std::optional<std::string>> optional_blob(const StatementUse& s, int column) {
  // Null means no cell and gives an empty optional; a zero-length BLOB gives a present, empty
  // string. Any other class fails in blob_text.
  if (s.column_kind(column) == StatementUse::ColumnKind::Null) return std::optional<std::string>{};
  BW_TRY(auto bytes, blob_text(s, column));
  return std::optional<std::string>{std::move(bytes)};
}

namespace {

// A column's place in a row read: its place among the list's row columns,
// so that the reads follow the list however it grows.
constexpr int execution_row_place(std::string_view name) {
  int place = 0;
  for (const ExecutionColumn& column : kExecutionColumns) {
    // A skipped column does not advance the place. If the list were a, b, c with only b and c in
    // the row read, c would get place 1, not 2.
    if (!in_execution_row(column)) continue;
    if (column.name == name) return place;
    ++place;
  }
  // A name missing from the row columns ends here, and the static_assert below turns the -1 into a
  // build failure.
  return -1;
}

constexpr int kExecutionIdPlace = execution_row_place("execution_id");
constexpr int kKeyHashPlace = execution_row_place("key_hash");
constexpr int kRigIdPlace = execution_row_place("rig_id");
// Each phase's cell, in phase order.
constexpr std::array<int, kExecutionPhaseCount> kPhaseCellPlaces = [] {
  std::array<int, kExecutionPhaseCount> places{};
  for (std::size_t phase = 0; phase < kExecutionPhaseCount; ++phase) {
    places[phase] = execution_row_place(kExecutionPhaseNames[phase]);
  }
  return places;
}();
static_assert(kExecutionIdPlace >= 0 && kKeyHashPlace >= 0 && kRigIdPlace >= 0 &&
                  std::find(kPhaseCellPlaces.begin(), kPhaseCellPlaces.end(), -1) == kPhaseCellPlaces.end(),
              "a row read takes every key and phase column of the execution column list");
// Keeps the later + 1 index in read_row within kPhaseCellPlaces: the prepared cell is a field of
// its own and the other phases fill the array.
static_assert(std::tuple_size_v<decltype(PriceExecutionRow::later)> + 1 == kExecutionPhaseCount);

}  // namespace

ProfileResult<PriceExecutionRow> read_row(const StatementUse& s) {
  PriceExecutionRow row;
  BW_TRY(row.execution_id, s.text_column(kExecutionIdPlace));
  BW_TRY(row.key_hash, s.text_column(kKeyHashPlace));
  BW_TRY(row.rig_id, s.text_column(kRigIdPlace));
  // The prepared cell is mandatory, so a Null here fails the row, while a Null in a later phase
  // only leaves that phase empty.
  BW_TRY(row.prepared, blob_text(s, kPhaseCellPlaces[phase_index(ExecutionPhase::Prepared)]));
  for (std::size_t later = 0; later < row.later.size(); ++later) {
    // later[0] is the phase after prepared, hence the shift by one: later[0] reads
    // kPhaseCellPlaces[1].
    BW_TRY(row.later[later], optional_blob(s, kPhaseCellPlaces[later + 1]));
  }
  return row;
}

ProfileResult<OpenPriceExecution> decode_framed_row(const PriceExecutionRow& row,
                                                    const InstallationVerifier& verifier) {
  PriceReplayFrame* frame = PriceReplayFrame::current();
  if (frame == nullptr) return decode_price_execution_row(row, verifier);
  // The public key is part of the lookup key, so a row verified under one installation key does
  // not answer for another.
  const Sha512 key = price_row_key(row, verifier.public_key());
  if (const OpenPriceExecution* known = frame->find_row(key)) return *known;
  auto execution = decode_price_execution_row(row, verifier);
  // Failures are not kept, so the same bad bytes are decoded again, and fail again, at the next
  // call.
  if (execution.ok()) frame->keep_row(key, *execution);
  return execution;
}

ProfileResult<JournalEntry> decode_framed_entry(std::string_view stored, const InstallationVerifier& verifier) {
  PriceReplayFrame* frame = PriceReplayFrame::current();
  if (frame == nullptr) return decode_price_journal_entry(stored, verifier);
  const Sha512 key = journal_entry_key(stored, verifier.public_key());
  if (const JournalEntry* known = frame->find_entry(key)) return *known;
  auto entry = decode_price_journal_entry(stored, verifier);
  if (entry.ok()) frame->keep_entry(key, *entry);
  return entry;
}

namespace {

// Keys first (when a frame is open), then the frame's answers on this
// thread, then the decoding of the rest; merged in order, stopping at the
// first failure, so that the answer and what the frame keeps are those of
// one call per item in turn.
template <class Record, class Input, class KeyOf, class Decode, class Find, class Keep>
std::vector<ProfileResult<Record>> decode_in_order(std::span<const Input> inputs, KeyOf key_of, Decode decode,
                                                   Find find, Keep keep) {
  PriceReplayFrame* frame = PriceReplayFrame::current();
  const std::size_t n = inputs.size();
  // Left empty without a frame. Nothing indexes it then, since known stays null and to_keep stays
  // empty for every item.
  std::vector<Sha512> keys(frame != nullptr ? n : 0);
  std::vector<std::exception_ptr> key_thrown(n);
  std::vector<const Record*> known(n, nullptr);
  if (frame != nullptr) {
    key_thrown = run_replay_checks(n, [&](std::size_t i) { keys[i] = key_of(inputs[i]); });
    for (std::size_t i = 0; i < n; ++i) {
      // These pointers lead into the frame and are read by the workers below, so nothing may be
      // kept in the frame until that run is over.
      if (!key_thrown[i]) known[i] = find(*frame, keys[i]);
    }
  }
  // The copies (of what the frame knew, and for the frame to keep) are
  // made on the workers too; the frame itself is read and filled here.
  std::vector<std::optional<ProfileResult<Record>>> decoded(n);
  std::vector<std::optional<Record>> to_keep(n);
  auto decode_thrown = run_replay_checks(n, [&](std::size_t i) {
    // Leaves decoded[i] empty; the merge rethrows the key's exception before it would read it.
    if (key_thrown[i]) return;
    if (known[i] != nullptr) {
      decoded[i].emplace(*known[i]);
      return;
    }
    // Items after a failing one are decoded as well, since the workers do not wait for each other;
    // the merge drops their results.
    decoded[i].emplace(decode(inputs[i]));
    if (frame != nullptr && decoded[i]->ok()) to_keep[i].emplace(**decoded[i]);
  });
  std::vector<ProfileResult<Record>> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Exceptions surface in item order. If item 1 fails to decode and item 2 threw, the loop
    // breaks at item 1, returns two results, and the exception of item 2 is never raised.
    if (key_thrown[i]) std::rethrow_exception(key_thrown[i]);
    if (decode_thrown[i]) std::rethrow_exception(decode_thrown[i]);
    out.push_back(std::move(*decoded[i]));
    if (!out.back().ok()) break;
    if (to_keep[i]) keep(*frame, keys[i], std::move(*to_keep[i]));
  }
  return out;
}

}  // namespace

std::vector<ProfileResult<OpenPriceExecution>> decode_framed_rows(std::span<const PriceExecutionRow> rows,
                                                                  const InstallationVerifier& verifier,
                                                                  std::vector<RowDigests>* digests) {
  // With neither digests wanted nor a frame open, the plain path is enough. The key, find and keep
  // functions given here only satisfy the template, which calls them only with a frame.
  if (digests == nullptr && PriceReplayFrame::current() == nullptr) {
    return decode_in_order<OpenPriceExecution>(
        rows, [](const PriceExecutionRow&) { return Sha512{}; },
        [&](const PriceExecutionRow& row) { return decode_price_execution_row(row, verifier); },
        [](PriceReplayFrame&, const Sha512&) { return static_cast<const OpenPriceExecution*>(nullptr); },
        [](PriceReplayFrame&, const Sha512&, OpenPriceExecution&&) {});
  }
  // As decode_in_order, with each row's phase digests taken beside it (a
  // pure function of the decoded row, hence of its bytes) and kept with it.
  PriceReplayFrame* frame = PriceReplayFrame::current();
  const std::size_t n = rows.size();
  std::vector<Sha512> keys(frame != nullptr ? n : 0);
  std::vector<std::exception_ptr> key_thrown(n);
  std::vector<const OpenPriceExecution*> known(n, nullptr);
  std::vector<const PhaseDigests*> known_digests(n, nullptr);
  if (frame != nullptr) {
    key_thrown = run_replay_checks(n, [&](std::size_t i) { keys[i] = price_row_key(rows[i], verifier.public_key()); });
    for (std::size_t i = 0; i < n; ++i) {
      if (key_thrown[i]) continue;
      known[i] = frame->find_row(keys[i]);
      // A row can be known without digests, in which case the worker computes them from the known
      // record if the caller wants them.
      if (known[i] != nullptr) known_digests[i] = frame->find_row_digests(keys[i]);
    }
  }
  std::vector<std::optional<ProfileResult<OpenPriceExecution>>> decoded(n);
  std::vector<RowDigests> taken(n);
  std::vector<std::optional<OpenPriceExecution>> to_keep(n);
  auto decode_thrown = run_replay_checks(n, [&](std::size_t i) {
    if (key_thrown[i]) return;
    if (known[i] != nullptr) {
      decoded[i].emplace(*known[i]);
      if (digests == nullptr) return;
      if (known_digests[i] != nullptr) {
        taken[i].emplace(PhaseDigests(*known_digests[i]));
      } else {
        taken[i].emplace(execution_phase_digests_of(*known[i]));
      }
      return;
    }
    // The chain check of the decoding takes the phase digests once.
    PhaseDigests chain_digests;
    decoded[i].emplace(decode_price_execution_row(rows[i], verifier, &chain_digests));
    if (!decoded[i]->ok()) return;
    // Taken even when the caller passed no digests: a frame is open in that case, and it keeps
    // them with the row.
    taken[i].emplace(std::move(chain_digests));
    if (frame != nullptr) to_keep[i].emplace(**decoded[i]);
  });
  std::vector<ProfileResult<OpenPriceExecution>> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (key_thrown[i]) std::rethrow_exception(key_thrown[i]);
    if (decode_thrown[i]) std::rethrow_exception(decode_thrown[i]);
    out.push_back(std::move(*decoded[i]));
    if (!out.back().ok()) break;
    if (to_keep[i]) {
      std::optional<PhaseDigests> kept_digests;
      // Copied, not moved, because the same digests may go to the caller just below. Digests that
      // failed are not kept, though the row still is.
      if (taken[i] && taken[i]->ok()) kept_digests = **taken[i];
      frame->keep_row(keys[i], std::move(*to_keep[i]), std::move(kept_digests));
    }
    // Appended without clearing, so the indexes match the results only if the vector came in
    // empty. A row that failed to decode adds nothing.
    if (digests != nullptr) digests->push_back(std::move(taken[i]));
  }
  return out;
}

std::vector<ProfileResult<JournalEntry>> decode_framed_entries(std::span<const std::string> stored,
                                                               const InstallationVerifier& verifier) {
  return decode_in_order<JournalEntry>(
      stored, [&](const std::string& text) { return journal_entry_key(text, verifier.public_key()); },
      [&](const std::string& text) { return decode_price_journal_entry(text, verifier); },
      [](PriceReplayFrame& frame, const Sha512& key) { return frame.find_entry(key); },
      [](PriceReplayFrame& frame, const Sha512& key, JournalEntry&& e) { frame.keep_entry(key, std::move(e)); });
}

void check_framed_row(FramedRowCheck& check, const InstallationVerifier& verifier,
                      const PriceReplayFrame* frame) noexcept {
  try {
    if (frame != nullptr) {
      check.key = price_row_key(check.row, verifier.public_key());
      const PhaseDigests* kept_digests = nullptr;
      // Peeks through a const frame, since this may run off the frame's thread; merge_framed_row
      // makes the find call later.
      if (const OpenPriceExecution* known = frame->peek_row(check.key, &kept_digests)) {
        check.known = true;
        check.row = {};
        check.decoded.emplace(*known);
        check.digests.emplace(kept_digests != nullptr ? PhaseDigests(*kept_digests)
                                                      : execution_phase_digests_of(*known));
        return;
      }
    }
    PhaseDigests chain_digests;
    check.decoded.emplace(decode_price_execution_row(check.row, verifier, &chain_digests));
    // Frees the stored bytes once decoded, on failure too, so a check cannot be run twice on the
    // same row.
    check.row = {};
    if (!check.decoded->ok()) return;
    check.digests.emplace(std::move(chain_digests));
    if (frame != nullptr) check.to_keep.emplace(**check.decoded);
  } catch (...) {
    // Being noexcept, the function parks the exception for the merge. Other fields may be half
    // filled by then, so thrown has to be looked at first.
    check.thrown = std::current_exception();
  }
}

ProfileResult<OpenPriceExecution> merge_framed_row(FramedRowCheck& check, PriceReplayFrame* frame) {
  if (check.thrown) std::rethrow_exception(check.thrown);
  if (!check.decoded->ok()) return std::move(*check.decoded);
  if (frame != nullptr) {
    // The record was already copied by the check, so find_row is called only for its effect on the
    // frame, and its result is dropped.
    if (check.known) {
      (void)frame->find_row(check.key);
    } else if (check.to_keep) {
      std::optional<PhaseDigests> kept_digests;
      if (check.digests && check.digests->ok()) kept_digests = **check.digests;
      frame->keep_row(check.key, std::move(*check.to_keep), std::move(kept_digests));
      // A moved-from optional still holds a value, so it is emptied explicitly.
      check.to_keep.reset();
    }
  }
  // Moves the result out, so a check is merged once; its digests stay in the check for the caller
  // to take.
  return std::move(*check.decoded);
}

void check_framed_entry(FramedEntryCheck& check, const InstallationVerifier& verifier,
                        const PriceReplayFrame* frame) noexcept {
  try {
    if (frame != nullptr) {
      check.key = journal_entry_key(check.stored, verifier.public_key());
      if (frame->peek_entry(check.key) != nullptr) {
        // Unlike a row, a known entry is not copied out, because the merge only reports whether it
        // decoded.
        check.known = true;
        return;
      }
    }
    check.decoded.emplace(decode_price_journal_entry(check.stored, verifier));
  } catch (...) {
    check.thrown = std::current_exception();
  }
}

// Pass the frame the check was given. A check made without one computes no key, and keep_entry
// would then file the entry under a key not derived from its bytes.
bool merge_framed_entry(FramedEntryCheck& check, PriceReplayFrame* frame) {
  if (check.thrown) std::rethrow_exception(check.thrown);
  if (check.known) {
    if (frame != nullptr) (void)frame->find_entry(check.key);
    return true;
  }
  // A decoding failure becomes a plain false and leaves the frame untouched; the error itself
  // remains in check.decoded.
  if (!check.decoded || !check.decoded->ok()) return false;
  if (frame != nullptr) frame->keep_entry(check.key, std::move(**check.decoded));
  return true;
}

}  // namespace bw::price_rows
