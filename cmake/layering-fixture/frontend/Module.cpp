// Planted: the module includes a layer above the settings library (the
// settings include is allowed).
#include "high/High.h"
#include "settings/Settings.h"
