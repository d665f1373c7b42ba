// Whether agent-sim's standard output is a terminal (progress lines are shown only there), and
// how wide it is (tables are fitted to it).
#pragma once

#include <cstddef>

namespace hv::agentsim {

bool StdoutIsTerminal();

// The width of the output in characters: COLUMNS when it holds a number, else the terminal's
// width when standard output is one; 0 when neither is known (then nothing is fitted).
std::size_t OutputColumns();

}  // namespace hv::agentsim
