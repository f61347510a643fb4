#pragma once
// The processors this process may run on: its affinity mask where the system gives one (a
// container or `taskset` may allow fewer than the machine has), else the machine's count.
// Never 0.

unsigned UsableCpuCount();
