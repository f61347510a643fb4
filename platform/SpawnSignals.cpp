/*
 * Stores an empty mask and a full default set, which posix_spawn ignores unless both flags are
 * set.
 */
#include "platform/SpawnSignals.h"

#include <signal.h>

void SetDefaultSignalsForChild(posix_spawnattr_t* attr) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}
