#pragma once
// What the browser calls the things the program names itself: the folders it makes for lost and
// carved files, the partitions a deep scan finds and a lost partition scanned whole. The engine's
// nodes keep one name in every language (what a recovery writes and a saved result keeps); these
// texts follow the language chosen at the moment they are read, so a change of language
// relabels them like every other text.

#include <string>

class CFileNode;

namespace FileSelCtrl {

class CFileSelIconManager;

// The shown name of a folder the program made: "More Lost Files", a carved type's folder (the
// type's name as the list's Type column gives it), "Lost Folders", "LostFiles" and "LostFiles2";
// empty for any other node, which shows its own name.
std::string MadeUpFolderText(CFileNode* node, CFileSelIconManager& icons);

// A found partition's folder: "Lost partition-2 (NTFS)", with the lost-partition text of the
// browser's skin; the form the target page gives a lost partition, with its file system.
std::string PartitionFolderText(int number, int fileSystemType);

// The path root's label for the name a scan or a load gave its target ("Data (E:NTFS)"). A lost
// partition's "<lost partition>-N", in whichever language it was named, reads as
// PartitionFolderText names partitions, without a file system that nothing recognised.
std::string PathRootText(const std::string& targetName);

}  // namespace FileSelCtrl
