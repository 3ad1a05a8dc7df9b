#pragma once
// The production parts of the profile worker's dispatcher: the real profile
// operations where the lower layers have them, the admitted storage's gate,
// and a refusing stand-in for what has no real implementation yet (each
// refusal is one sentence in the window, never a success).

#include <optional>
#include <string>

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_services.h"
#include "app/worker/command_dispatcher.h"
#include "app/launch/account_endpoints.h"

namespace bw {

// The sentence of the account commands while no account session exists.
inline constexpr const char* kAccountUnavailableText =
    "Marketplace account services are not available in this build yet. Nothing was sent or saved.";

// `key_directory` holds the user's protection key; the layout is the
// admission's, or none when the admission kept no app-local record. With
// `endpoints` and a layout the account commands run on the profile account
// services (the stand-in answering what they do not implement); without,
// the stand-in answers them all.
DispatcherParts make_dispatcher_parts(std::string key_directory, std::optional<AdmittedLayout> layout,
                                      StorageServices services,
                                      const std::optional<AccountEndpoints>& endpoints = std::nullopt);

}  // namespace bw
