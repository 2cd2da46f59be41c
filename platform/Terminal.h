// Whether a stream is a terminal a person watches, and how wide it is.
#pragma once

#include <cstdio>

namespace Platform {

// True when AStream is open on a terminal (a line can be redrawn in place there).
bool IsTerminal(std::FILE* AStream);
// The columns of the terminal AStream is open on; 0 when it is none or does not say.
int TerminalColumns(std::FILE* AStream);

} // namespace Platform
