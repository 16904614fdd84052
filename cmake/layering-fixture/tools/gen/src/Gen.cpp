// Planted: a tool includes an engine header (its own header and another
// tool's are allowed).
#include "Gen.h"
#include "other/Other.h"
#include "high/High.h"
