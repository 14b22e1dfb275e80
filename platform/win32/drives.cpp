// drives.cpp - PrepareDrives on Windows: the drives are the system's own,
// guarded by its access-control lists; there is nothing to make or check.
#include "platform/drives.h"

namespace Platform {

void PrepareDrives() {}

}  // namespace Platform
