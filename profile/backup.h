#pragma once
// The permitted backup of a whole profile and the sealed-history store beside it.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/backup/archive_segment_copies.h"
#include "profile/backup/auxiliary_stores.h"
#include "profile/backup/backup_errors.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/backup_payloads.h"
#include "profile/backup/backup_source_versions.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/copy_control.h"
#include "profile/backup/inventory_record.h"
#include "profile/backup/layout_entry.h"
#include "profile/backup/operation_deadline.h"
#include "profile/backup/permitted_backup.h"
#include "profile/backup/sealed_history_store.h"
#include "profile/backup/shutdown_receipts.h"
