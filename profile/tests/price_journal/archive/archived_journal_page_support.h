#pragma once
// The journal entries a sealed segment holds, paged newest first and each
// decoded and verified: what the tests (and the segment fuzz target) read to
// show that a rotation sealed the journal whole and in either row form.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/head/journal_entry.h"

namespace bw {

struct ArchivedJournalPage {
  std::vector<JournalEntry> entries;  // by sequence, descending
  std::optional<std::uint64_t> next;  // the sequence of the last entry
};

// A limit outside 1 to 256 is Corrupt; `before` absent starts at the newest.
// Any row that does not read, decode or verify is Corrupt.
inline ProfileResult<ArchivedJournalPage> page_archived_journal_entries(ArchiveSegment& segment,
                                                                        const IdentityBinding& identity,
                                                                        const std::optional<std::uint64_t>& before,
                                                                        std::uint16_t limit) {
  const auto corrupt = [] { return profile_error(ProfileErrorKind::Corrupt); };
  if (limit < 1 || limit > kMaxArchivePageRows) return corrupt();
  auto verifier = load_installation_verifier(identity);
  if (!verifier) return corrupt();
  // The live form, or the packed image, where only the rows a page selects
  // are unpacked.
  constexpr std::string_view kLiveFormSql =
      "SELECT sequence,entry FROM bw_provider_price_journal WHERE sequence<?1 ORDER BY sequence DESC LIMIT ?2";
  constexpr std::string_view kPackedSql =
      "SELECT sequence,bw_unpacked(entry) FROM bw_sealed_journal WHERE rowid IN\n"
      "       (SELECT rowid FROM bw_sealed_journal WHERE sequence<?1 ORDER BY sequence DESC LIMIT ?2)\n"
      "       ORDER BY sequence DESC";
  auto use = segment.connection().statement(segment.packed() ? kPackedSql : kLiveFormSql);
  if (!use) return corrupt();
  const std::int64_t start = before ? static_cast<std::int64_t>(*before) : INT64_MAX;
  if (auto bound = use->bind_all(start, static_cast<std::int64_t>(limit) + 1); !bound) return corrupt();
  ArchivedJournalPage page;
  for (;;) {
    auto more = use->step();
    if (!more) return corrupt();
    if (!*more) break;
    if (page.entries.size() == limit) {
      page.next = page.entries.back().sequence;
      break;
    }
    auto raw = use->raw_bytes_column(1);
    if (!raw) return corrupt();
    const std::string_view stored(reinterpret_cast<const char*>(raw->data()), raw->size());
    auto entry = decode_price_journal_entry(stored, *verifier);
    if (!entry) return corrupt();
    page.entries.push_back(std::move(*entry));
  }
  return page;
}

}  // namespace bw
