// The control-effect text language: techniques of passes of state
// assignments, for example
//
//   tech t0 { pass p0 { ColorOp[0]=Modulate; Texture[0]=<Diff>; } }
//
// Keywords and values are matched without regard to case through the tables
// of ControlEffectTables.h; a value in angle brackets is a placeholder that
// becomes a variable bound to its entry. "//" starts a comment to the end of
// the line.
#pragma once

#include <istream>
#include <string>

#include "graphics/effects/ControlTechnique.h"

// The next token: a run of letters and digits, or one other character; an
// empty string when the stream has nothing more.
std::string NextControlToken(std::istream& in);

// Reads one technique whose "tech" word was already read. Returns an error
// text, empty on success (then technique.ready is set). An error leaves what
// was read in the technique, not ready.
std::string ParseControlTechnique(std::istream& in, ControlTechnique& technique);

// Appends every technique of the stream to list.techniques; returns the
// error texts, one line each.
std::string ParseControlTechniques(std::istream& in, ControlTechniqueList& list);

// -1, 0 or 1 as the upper-cased strings compare; a prefix is smaller.
int CompareNoCase(const std::string& a, const std::string& b);
std::string ToUpperCopy(const std::string& s);
