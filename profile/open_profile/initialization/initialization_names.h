#pragma once
// The entries of a native profile folder, exactly as they are named on disk.

#include <string_view>

#include "profile/open_profile/initialization/credential_layout.h"

namespace bw {

inline constexpr std::string_view kInitializationIntentFile = "native-initialization-intent.json";
inline constexpr std::string_view kInitializationIdentityMarker = "native-initialization-identity.json";
inline constexpr std::string_view kInitializationDatabaseMarker = "native-initialization-database.json";
inline constexpr std::string_view kInitializationCompleteMarker = "native-initialization-complete.json";
inline constexpr std::string_view kDatabaseFileName = "customer.sqlite3";
inline constexpr std::string_view kDatabaseJournalName = "customer.sqlite3-journal";

// The credential files that must not exist before the first selection.
inline constexpr std::string_view kCredentialLocationFile = "credential-location.json";
inline constexpr std::string_view kProtectedCredentialsFile = "credentials.dpapi";
inline constexpr std::string_view kPlainCredentialsFile = "credentials.json";
inline constexpr std::string_view kCredentialSelectionFile = "native-credential-selection.json";

// The record schema of the markers, the native schema the store is made in,
// the longest marker read and the largest protected identity.
inline constexpr unsigned kMarkerSchema = 1;
inline constexpr unsigned kNativeSchema = 2;
inline constexpr std::size_t kMarkerReadLimit = 32768;
inline constexpr std::size_t kMaxProtectedIdentityBytes = 16384;

}  // namespace bw
