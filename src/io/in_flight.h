// The table of files this process is writing, which a signal handler
// removes (RemoveTemporariesInFlight): atomic outputs' temporaries and the
// pipe SavePointCloudChecked hands to the library.
#pragma once

#include <string>

namespace zebio {

// Records `path`; returns its slot, or -1 when the table is full or the path
// too long (the file is then not removed on a signal).
int ClaimSlot(const std::string& path);
void ReleaseSlot(int slot);

}  // namespace zebio
