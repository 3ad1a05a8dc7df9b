#pragma once
// The profile document and its members.

#include "profile/documents/automation_policy.h"
#include "profile/documents/automation_policy_checks.h"
#include "profile/documents/presentation_settings.h"
#include "profile/documents/pricing_currency.h"
#include "profile/documents/profile_document.h"
#include "profile/documents/profile_document_load.h"
#include "profile/documents/update_history_json.h"
#include "profile/documents/update_history_rules.h"
