#pragma once
// The plain-text report a recovery leaves beside the files it wrote: which of them are partial
// and why, for whoever opens the folder after the summary is closed. The caller words it (in the
// chosen language); this only puts it on disk as safely as the recovered files themselves.

#include <string>

// Writes text as a new file in the open folder folderFd, never through a symlink and never over
// anything that is there: name, else "stem (2).ext", "stem (3).ext", ... up to 99. Owned as the
// calling thread's CreatedOwner policy says (ScopedCreatedOwner), synced before it counts. The
// name used goes to written. 0 or an errno value (EEXIST when every name is taken); a failed
// report leaves no file behind.
int WriteRecoveryReport(int folderFd, const std::string& name, const std::string& text, std::string* written);
