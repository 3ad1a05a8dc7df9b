#pragma once
// Resident memory the window no longer uses, handed back. glibc keeps every
// freed block for reuse, in each thread's arena and at the top of each, so
// after the owner leaves a page the freed heap stays resident. Once the
// owner's page changes have settled, the QML engine drops its garbage and
// the components no page uses, and every arena gives its free pages back.

#include <chrono>

class QQmlEngine;

namespace bw {

class WindowModel;

// How long after the last change of the selected tab the trim runs: the
// left page's items are gone by then, and a quick walk through the tabs is
// trimmed once.
inline constexpr std::chrono::milliseconds kPageChangeTrimDelay{600};

// Trims the engine and the heap kPageChangeTrimDelay after the selected
// tab last changed, for as long as `model` lives; the engine must outlive
// the model's use of it or be released first with the window.
void trim_memory_after_page_changes(WindowModel& model, QQmlEngine& engine);

// The trim itself: the engine's garbage and unused components, then every
// arena's free pages.
void trim_idle_memory(QQmlEngine& engine);

}  // namespace bw
