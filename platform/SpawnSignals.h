#pragma once

#include <spawn.h>

// A child started with these attributes begins with every signal at its default action and none
// blocked: the parent's own signal state (a crash handler, a blocked SIGPIPE) is not the child's.
void SetDefaultSignalsForChild(posix_spawnattr_t* attr);
