#pragma once
// Hands the found-file model what it needs of NTFS: the properties kind (for lost-files folders,
// cloned roots and loaded results) and the reader of recycle-bin index files. Idempotent; the
// engine calls it before a scan or a load.

void RegisterNtfsModelHooks();
