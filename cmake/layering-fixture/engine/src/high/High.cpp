// Planted: the engine includes the module and the script bindings (the
// include of a lower layer is allowed).
#include "animation/LuaBinding.h"
#include "frontend/Dialog.h"
#include "high/High.h"
#include "low/Low.h"
