#pragma once
// The installation verifier, the identity binding and the signing rule of profile records.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/signed_records/identity_binding.h"
#include "profile/signed_records/installation_binding_check.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/record_domains.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"
