// The labels of the false-colour legend, as the file library places them.
#pragma once

#include "zebreconstruction/io/false_colour.h"

namespace zebrecon {

using zebio::LegendTick;
using zebio::LegendTicks;

}  // namespace zebrecon
