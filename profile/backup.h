#pragma once
// The permitted backup of a whole profile and the sealed-history store beside it.

#include "profile/backup/auxiliary_stores.h"
#include "profile/backup/backup_errors.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/copy_control.h"
#include "profile/backup/inventory_record.h"
#include "profile/backup/layout_entry.h"
#include "profile/backup/operation_deadline.h"
#include "profile/backup/permitted_backup.h"
#include "profile/backup/sealed_history_store.h"
#include "profile/backup/shutdown_receipts.h"
