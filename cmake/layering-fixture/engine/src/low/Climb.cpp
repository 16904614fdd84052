// Planted: an include climbs with "../" into a layer above (the one that
// stays in its own layer is allowed).
#include "../../include/low/Low.h"
#include "../../include/high/High.h"
