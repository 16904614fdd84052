// Planted: engine code includes a build-time tool.
#include "other/Other.h"
