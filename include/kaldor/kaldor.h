// The whole programming interface of the KALDOR engine library: the
// engine's tables and cursors (kaldor/engine.h), SQL over them
// (kaldor/sql.h) and the component layer (kaldor/components.h).
#pragma once

#include "kaldor/components.h"
#include "kaldor/engine.h"
#include "kaldor/sql.h"
#include "kaldor/version.h"
