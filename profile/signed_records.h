#pragma once
// The installation verifier, the identity binding and the signing rule of profile records.

#include "profile/signed_records/identity_binding.h"
#include "profile/signed_records/installation_binding_check.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/record_domains.h"
#include "profile/signed_records/record_signing.h"
