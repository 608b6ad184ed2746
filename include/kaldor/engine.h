// The engine's programming interface at the level of tables and cursors:
// the engine object (TDataEngine), its sessions (TDataSession), databases
// (TDataDirectory: a folder of tables, its transactions, backup and
// restore), cursors over tables (TDataCursor: navigation, keys, ranges,
// reading and writing records, BLOB values, creating tables), record and
// field values, and the engine error (EKALDOREngineError) with its codes.
//
// Threads: an engine object serves any number of sessions; a session, its
// databases and their cursors are used by one thread at a time. Processes
// share databases through the folders' lock files.
#pragma once

#include "engine/base/engine_error.h"
#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/field_value.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/record_fields.h"
#include "engine/storage/value_text.h"
#include "kaldor/version.h"
