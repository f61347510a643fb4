#pragma once
// The one place above the file systems that names each of them: their entries in the
// file-system registry (model/FileSystemRegistry.h). Adding a file system means its folder
// under fs/ and one entry here.

// Registers every file system (volume tests, quick searches, properties kinds, content readers)
// and installs the analyser list into the storage layer's hook; called once at program start
// (and by the benchmarks and tests). The entries are registered by the first call; every call
// installs the analyser list again.
void InstallFileSystemAnalyzers();
