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

// One sentence per file set aside, with its name and what it seems to hold
// (with its times when it holds a recorded segment that has them).
std::vector<std::string> set_aside_sentences(const ArchiveOpenReport& report);

// One sentence per segment whose loss the owner accepted, naming its file
// and what its record says it held.
std::vector<std::string> given_up_sentences(const ArchiveOpenReport& report);

// The faults as one line for History and the readiness summary; none
// without a fault.
std::optional<std::string> segment_faults_notice(const ArchiveOpenReport& report);

}  // namespace bw
