#pragma once
// Folders the program makes rather than finds: the lost-files folders of the file systems
// ("Lost Folders", "LostFiles", their lost directories) and the folders that group carved files
// ("More Lost Files" and one per type). One that holds no file says nothing a user can recover:
// it is left out of a tree before anyone is shown it, ticks it or recovers it.

class CFileNode;

// True for a node whose properties carry the folder bit.
bool HasFolderBit(CFileNode* node);

// True for a folder whose status marks it as made for lost entries or carved files.
bool IsMadeUpFolder(CFileNode* node);

// True when a file (not a folder) lies anywhere below the node.
bool HoldsAFile(CFileNode* node);

// Unlinks and destroys every made-up folder below root (root itself never) that holds no file,
// with whatever empty folders it held. Only for a tree that owns all its nodes. Returns how
// many folders were taken out at the top of such a subtree.
int PruneEmptyMadeUpFolders(CFileNode* root);
