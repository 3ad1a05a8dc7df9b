#pragma once
// Earlier profiles brought in: the upgrade, the cutover and the copy import.

#include "profile/migration/cutover/admitted_listing_update_send.h"
#include "profile/migration/cutover/committed_cutover_admission.h"
#include "profile/migration/cutover/cutover_commit.h"
#include "profile/migration/cutover/cutover_completions.h"
#include "profile/migration/cutover/cutover_intent.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/migration/cutover/cutover_recovery.h"
#include "profile/migration/cutover/cutover_source_from_backup.h"
#include "profile/migration/cutover/prepared_cutover_checks.h"
#include "profile/migration/import/copy_import_publication.h"
#include "profile/migration/import/copy_import_snapshot.h"
#include "profile/migration/import/import_publication.h"
#include "profile/migration/import/import_receipt.h"
#include "profile/migration/import/import_records.h"
#include "profile/migration/import/source_bindings.h"
