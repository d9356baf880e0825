// The library instance zebrecon works with.
#include "library.h"

namespace zebrecon {

zebapi::ReconstructionImpl& Library() {
    return *static_cast<zebapi::ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
}

}  // namespace zebrecon
