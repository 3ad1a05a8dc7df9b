#pragma once
// Earlier profiles brought in: the upgrade, the cutover and the copy import.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/migration/cutover/admitted_listing_update_send.h"
#include "profile/migration/cutover/backup_copy_checks.h"
#include "profile/migration/cutover/committed_cutover_admission.h"
#include "profile/migration/cutover/cutover_files.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/migration/cutover/cutover_recovery.h"
#include "profile/migration/cutover/cutover_source.h"
#include "profile/migration/cutover/cutover_source_from_backup.h"
#include "profile/migration/cutover/migrated_handles.h"
#include "profile/migration/import/copy_import_payloads.h"
#include "profile/migration/import/copy_import_publication.h"
#include "profile/migration/import/copy_import_snapshot.h"
#include "profile/migration/import/import_publication.h"
#include "profile/migration/import/source_bindings.h"
