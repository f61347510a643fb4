#pragma once
// The update library's one question: is there an updater object? On Linux the package manager
// brings updates, so the program's own updater always answers with its object ("up to date").
// Nothing is downloaded or run.

class IUpdater {
 public:
  virtual ~IUpdater() = default;
  // The updater object, or null when there is none. May block (a test updater stalls).
  virtual const void* GetRennupInstance() = 0;
};

const void* GetRennupInstance();
// Installs an updater (tests); nullptr restores the program's.
void SetUpdaterForTesting(IUpdater* updater);
