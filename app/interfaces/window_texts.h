#pragma once
// What the window needs of the layers below the application, in their exact
// texts and rules: local times and durations, byte amounts, the rig scope of
// an automatic-pricing preparation and the opener of the product page. The
// window reaches these through here only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

// A Unix time as the owner's local date and time.
std::string shown_local_datetime(std::uint64_t unix_seconds);
// label + ": not scheduled" for a due time of 0; otherwise the label, the
// time left (or "due now"), a middle dot and the local date and time.
std::string shown_due_text(std::string_view label, std::uint64_t due, std::uint64_t now);
// A wait or a span: "42s", "5m 3s", "2h 0m", "3d 4h".
std::string shown_duration(std::uint64_t seconds);
// The opening of the sentence that names the shared API budget's wait; the
// duration follows and ends with ")". The window counts that duration down.
inline constexpr std::string_view kBudgetWaitOpening =
    "Waiting for the shared API budget or previous read to drain (";
// The Sign in command's sentence: the session is still being checked. The
// window replaces it once the check verified the session.
inline constexpr std::string_view kSignedInText =
    "Signed in. The account session is being checked; pricing stays paused until that check succeeds.";
// A command refused for its paths or approval: a profile folder that is not
// the admitted one, say. Nothing was run.
inline constexpr std::string_view kRejectedSelectionText =
    "Check the selected paths and required approval. Nothing was reset. Migration backups need an existing folder "
    "outside the profile.";
// How long ago: "42 seconds ago", "5 minutes ago", "2h 5m ago".
std::string shown_age(std::uint64_t seconds);
// A stored UTC "YYYY-MM-DD hh:mm:ss" as local text; any other text unchanged.
std::string shown_stored_timestamp(std::string_view text);
// "912 bytes", "15.2 KB", "3.4 MB": decimal units, one decimal.
std::string shown_byte_amount(std::uint64_t bytes);
// The normalised rig scope of a preparation; nothing when the list breaks its rule.
std::optional<std::vector<std::string>> preparation_rig_scope(const std::vector<std::string>& rig_ids);
// Opens the product page's address in the desktop's browser; false when it
// is not the product page or the opener failed.
bool open_product_page_in_browser(std::string_view address);

}  // namespace bw
