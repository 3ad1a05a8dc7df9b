#pragma once
// The roles of the profile account services and the pieces they share,
// for the services' own file and the tests' peer: what is shared is made
// first, and each role is handed the pieces it runs on.

#include <utility>

#include "app/account/account_tick.h"
#include "app/account/rigs/rig_verification_road.h"
#include "app/worker/account_tick_runner.h"
#include "app/worker/credential_commands.h"
#include "app/worker/extension_review_commands.h"
#include "app/worker/history_views.h"
#include "app/worker/open_account_session.h"
#include "app/worker/owner_data_reads.h"
#include "app/worker/owner_refresh.h"
#include "app/worker/preparation_commands.h"
#include "app/worker/pricing_commands.h"
#include "app/worker/pricing_environment_source.h"
#include "app/worker/profile_account_services.h"
#include "app/worker/profile_pricing_control.h"
#include "app/worker/public_feed_commands.h"
#include "app/worker/public_feed_settings.h"
#include "app/worker/sign_in_command.h"
#include "client/mrr/owner_data.h"
#include "client/service/service_api.h"

namespace bw {

struct ProfileAccountServices::Roles {
  explicit Roles(ProfileAccountParts given) : parts(std::move(given)) {}

  ProfileAccountParts parts;
  OpenAccountSession session{parts.clock, parts.service};
  PricingEnvironmentSource pricing{session, parts.clock, parts.owner_api.get(), std::move(parts.marketplace),
                                   std::move(parts.service_client_id)};
  SignInEnvironment sign_in;  // what the owner's Sign in runs on besides the account runtime

  PublicFeedSettings public_feed_settings{*parts.fallback.feed, session};
  PreparationCommands preparation_commands{
      PreparationCommandParts{*parts.fallback.preparation, session, parts.clock, sign_in}};
  OwnerDataReads owner_data{OwnerDataParts{*parts.fallback.owner, parts.owner_api.get(), parts.owner_access.get(),
                                           parts.clock, session, pricing, public_feed_settings,
                                           preparation_commands.preparation()}};
  CredentialCommands credential_commands{CredentialParts{*parts.fallback.credentials, owner_data, parts.owner_api.get(),
                                                         parts.owner_access.get(), parts.clock, session}};
  HistoryViews history_views;
  ExtensionReviewCommands extension_review{session};
  PricingCommands pricing_commands{PricingCommandParts{session, pricing, parts.clock}};
  AccountTickRunner tick_runner{AccountTickParts{*parts.fallback.tick, session, pricing, public_feed_settings,
                                                 owner_data, preparation_commands, pricing_commands, parts.clock}};
};

}  // namespace bw
