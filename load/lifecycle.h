// Start-up and shut-down housekeeping that front-ends and tests share.
#pragma once

namespace qel {

// Removes both SysDB capture files unless a capture holds the exclusive
// flock on the EDM output file now (start-up and shut-down call this; they
// never wait).
void remove_idle_capture_files();

}  // namespace qel
