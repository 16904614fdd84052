// Planted: the module climbs with "../" into the engine.
#include "../engine/include/high/High.h"
