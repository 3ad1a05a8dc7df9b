#pragma once
// The History view's load state and notice, set together.

#include "app/presentation/history_state.h"
#include "app/interfaces/worker_views.h"

namespace bw {

inline void mark_failed(HistoryState& state) {
  state.load_state = kHistoryRefreshFailed;
  state.notice = kHistoryFailedNotice;
}

inline void mark_loaded(HistoryState& state) {
  state.load_state = kHistoryLoaded;
  state.notice = kHistoryLoadedNotice;
  if (!state.sealed_history_notice.empty()) state.notice += " " + state.sealed_history_notice;
}

}  // namespace bw
