// The simulated host folds case as WMI compares names: ASCII case folding, the plugin's own.
#pragma once

#include "lib/util/strings.h"

namespace hv::sim {

using util::EqualFoldAscii;
using util::FoldAscii;
using util::ToLowerAscii;

}  // namespace hv::sim
