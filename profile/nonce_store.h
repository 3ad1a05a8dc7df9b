#pragma once
// The provider nonce and send-pacing store and the public feed's budget on it.

#include "profile/nonce_store/egress_budget.h"
#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_state.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/nonce_store/public_feed_budget.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/nonce_store/send_gate.h"
#include "profile/nonce_store/send_pacing_read.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/nonce_store/store_locks.h"
