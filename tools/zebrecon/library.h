// The library instance zebrecon works with.
#pragma once

#include "zebreconstruction/reconstruction_impl.h"

namespace zebrecon {

// The library's single instance in this process, with the members outside
// the interface.
zebapi::ReconstructionImpl& Library();

}  // namespace zebrecon
