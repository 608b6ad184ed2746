// The component layer: the engine component (TKALDOREngine, one a
// process), sessions (TKALDORSession), databases (TKALDORDatabase: backup,
// transactions, SQL), table datasets (TKALDORTable: fields, navigation,
// editing, filters, ranges, table maintenance) and queries (TKALDORQuery),
// each owned by its owner component and connected by names, as forms are.
//
// Threads: the components of a session are used by one thread at a time.
#pragma once

#include "components/kaldor_database.h"
#include "components/kaldor_engine.h"
#include "components/kaldor_functions.h"
#include "components/kaldor_query.h"
#include "components/kaldor_session.h"
#include "components/kaldor_table.h"
#include "kaldor/version.h"
