#pragma once
// What the owner reads of the open check's findings: why an open was
// refused, which sealed history file is missing or damaged, and what was
// set aside. One text each, so History, Settings and the readiness summary
// say the same.

#include <optional>
#include <string>
#include <vector>

#include "profile/price_journal/archive/archive_open_check.h"

namespace bw {

// The sentence of an open's refusal or a backup's refusal of a damaged
// segment; none for an error that is neither.
std::optional<std::string> archive_refusal_sentence(const StorageError& error);

// One sentence per missing or damaged segment, naming its file, what its
// record says it holds and the times its signed span says it covers (left
// out for a segment sealed without one), and where it is restored or set
// aside.
std::vector<std::string> segment_fault_sentences(const ArchiveOpenReport& report);

// One sentence for the entries set aside, however many: a single one by
// its kind, name and bytes (a file's only) and what it seems to hold (with
// its times when it holds a recorded segment that has them); many with
// those holding recorded history named and the rest counted by kind. None
// without one.
std::optional<std::string> set_aside_sentence(const ArchiveOpenReport& report);

// One sentence for the segments whose loss the owner accepted, naming their
// files and what their records say they held together; none without one.
std::optional<std::string> given_up_sentence(const ArchiveOpenReport& report);

// That the digest check of the open has not reached every kept segment
// yet; none once it has.
std::optional<std::string> digests_pending_sentence(const ArchiveOpenReport& report);

// That the chain of records breaks at a record, and what History leaves
// out for it; none while it holds.
std::optional<std::string> chain_break_sentence(const ArchiveOpenReport& report);

// The spans that do not verify, named; none without one.
std::optional<std::string> refused_spans_sentence(const ArchiveOpenReport& report);

// The faults, a break of the chain and the spans refused, as one line for
// History and the readiness summary; none without any.
std::optional<std::string> segment_faults_notice(const ArchiveOpenReport& report);

}  // namespace bw
