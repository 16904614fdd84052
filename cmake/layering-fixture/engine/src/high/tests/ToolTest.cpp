// Allowed: a test reads back what a tool wrote.
#include "other/Other.h"
