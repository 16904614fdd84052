// Planted: a tool's test includes the module (reading back through the
// engine is allowed).
#include "low/Low.h"
#include "frontend/Dialog.h"
