#pragma once
// The profile document and its members.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/documents/automation_policy.h"
#include "profile/documents/automation_policy_checks.h"
#include "profile/documents/presentation_settings.h"
#include "profile/documents/pricing_currency.h"
#include "profile/documents/profile_document.h"
#include "profile/documents/profile_document_load.h"
#include "profile/documents/update_history_rules.h"
