#pragma once
// The provider nonce and send-pacing store and the public feed's budget on it.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/nonce_store/egress_budget.h"
#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/nonce_store/nonce_store_binding_checks.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/nonce_store/pacing_pass.h"
#include "profile/nonce_store/public_feed_budget.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/nonce_store/send_gate.h"
#include "profile/nonce_store/send_pacing_read.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/nonce_store/store_locks.h"
