#pragma once
// The production parts of the profile worker's dispatcher: the real profile
// operations, the admitted storage's gate, the account services, and a
// refusing stand-in that answers the account commands of a worker started
// without them (each refusal is one sentence in the window, never a
// success).

#include <optional>
#include <string>

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_services.h"
#include "app/worker/command_dispatcher.h"
#include "app/launch/account_endpoints.h"

namespace bw {

// The stand-in's sentence: said only where no account services were started.
inline constexpr const char* kAccountUnavailableText =
    "Marketplace account services were not started for this profile. Nothing was sent or saved.";

// `key_directory` holds the user's protection key; the layout is the
// admission's, or none when the admission kept no app-local record. With
// `endpoints` and a layout the account commands run on the profile account
// services (the stand-in answering what they do not implement); without,
// the stand-in answers them all.
DispatcherParts make_dispatcher_parts(std::string key_directory, std::optional<AdmittedLayout> layout,
                                      StorageServices services,
                                      const std::optional<AccountEndpoints>& endpoints = std::nullopt);

}  // namespace bw
