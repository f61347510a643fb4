#pragma once
// The walk of a found tree for RecoverTree: a folder for every checked folder, each checked file
// written through the data writer. However deep the tree, at most kMaxOpenFolderDescriptors
// folder descriptors are held open; closed ones are reopened by name (never through a symlink)
// and checked to be the folder that was made. Files written whole wait under their temporary
// names, closed (open where the destination is flushed file by file), in groups (the files of
// one folder sharing a descriptor of it; at most MaxWaitingFiles waiting in all), for one flush
// of the destination's file system; each is then named and reported in turn. A group's flush runs on a thread of its own while the walk writes
// the next group, which waits for that flush before it is handed to its own. Names are cut to
// the destination's own limit, and every name that had to change is reported
// (IFileRecoverCallback::OnNameChanged).

#include <functional>
#include <string>

#include "platform/SafeFiles.h"
#include "platform/SafeName.h"

class CFileDataWriter;
class CFileNode;
class IFileRecoverCallback;

// The name of the folder made for a tree's root: characters that cannot stand in a name become
// '#'.
std::string RootFolderName(const char* name, size_t maxNameBytes = kMaxNameComponentBytes);

// Makes name in dir, or its numbered forms name_000, name_001 ... without end (each at most
// maxNameBytes long), and opens it.
int CreateUniqueDirectory(int dirFd, const std::string& name, DirHandle* out, std::string* used,
                          size_t maxNameBytes = kMaxNameComponentBytes);

// Names a folder the walk makes for a node; empty: the node's own name.
using FolderNamer = std::function<std::string(CFileNode*)>;

// Writes the checked nodes below root into rootFolder (named rootFolderName in the destination
// folder destFd, whose path is destPath); files whose folder cannot be made land in the
// destination folder. RECOVER_OK when the walk ended, RECOVER_CANCELLED when the callback
// cancelled; files that fail are logged and the walk goes on.
int RecoverCheckedTree(CFileDataWriter& writer, IFileRecoverCallback* callback, int destFd, const std::string& destPath,
                       CFileNode* root, DirHandle rootFolder, const std::string& rootFolderName,
                       const FolderNamer& namer = {});

// The most files a walk holds waiting for their flush (both of its groups together):
// kMaxWaitingFiles, or fewer where the process may hold fewer descriptors.
size_t MaxWaitingFiles();
// Tests that follow one file's outcome at a time set groups of 1 (0 restores the default).
void SetMaxWaitingFilesForTesting(size_t files);
