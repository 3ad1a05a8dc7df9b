#pragma once
// Fixed texts that start-up writes into the window.

#include <string_view>

namespace bw {

inline constexpr std::string_view kVersionText = "0.2.1 \u00b7 build R76-20261108";
inline constexpr std::string_view kNeedsRecoverySuffix =
    " Storage repair is not available in this build. Keep the complete application folder intact and contact "
    "support; profile setup cannot run until storage is recovered.";
inline constexpr std::string_view kWindowNotCreatedText = "The main window could not be created";
inline constexpr std::string_view kWorkerStoppedUnexpectedlyText = "Native profile worker stopped unexpectedly";
inline constexpr std::string_view kEventLoopFailedText = "The window's event loop ended with code ";
inline constexpr std::string_view kProtectionKeyUnknownText = "The user's protection key folder could not be found";
// What a build from the repository shows: without the key nothing in the
// window can work, and the sentence says where a key comes from and what to
// run instead.
inline constexpr std::string_view kNoServiceKeyText =
    "This build carries no valid service verification key, so the local profile worker was not started and "
    "nothing in this window can be done. The maker's pricing service publishes the real key; a build takes it "
    "as -DBW_SERVICE_VERIFICATION_KEY. To see the application work, run make demo. Saved data is retained.";
inline constexpr std::string_view kHttpLibraryFailedText = "The HTTPS library (libcurl) could not be started";
inline constexpr std::string_view kCoreDumpsNotOffText = "Core dumps could not be turned off";
inline constexpr std::string_view kExecutableUnknownText = "The application's own path could not be read";

}  // namespace bw
