/*
 * Builds the state whose published notice alone differs from the defaults.
 */
#include "app/presentation/history_state.h"

namespace bw {

HistoryState build_no_profile_history_view() {
  HistoryState state;
  state.published.notice = kHistoryNoProfileNotice;
  return state;
}

}  // namespace bw
