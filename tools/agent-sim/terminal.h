// Whether agent-sim's standard output is a terminal (progress lines are shown only there).
#pragma once

namespace hv::agentsim {

bool StdoutIsTerminal();

}  // namespace hv::agentsim
