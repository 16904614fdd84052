// Planted: the lowest layer includes the highest one.
#include "low/Low.h"
#include "high/High.h"
