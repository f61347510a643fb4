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

// The language in which the names on disk are written: the same words as the browser shows in
// English.
inline constexpr int kDiskNamesLanguage = 0;

// The shown name of a folder the program made: "More Lost Files", a carved type's folder (the
// type's name as the list's Type column gives it), "Lost Folders", "Lost Files" and "Lost
// Files 2"; empty for any other node, which shows its own name. In the chosen language, or in
// the one given (kDiskNamesLanguage for the folder a recovery makes).
std::string MadeUpFolderText(CFileNode* node, CFileSelIconManager& icons);
std::string MadeUpFolderText(CFileNode* node, CFileSelIconManager& icons, int languageId);

// A found partition's folder: "Lost partition-2 (NTFS)", with the lost-partition text of the
// browser's skin (English "Lost partition" for kDiskNamesLanguage); the form the target page
// gives a lost partition, with its file system.
std::string PartitionFolderText(int number, int fileSystemType);
std::string PartitionFolderText(int number, int fileSystemType, int languageId);
// A volume a deep scan found where its target lies, the volume the target page listed: not
// lost, named by its label and file system ("DATA (FAT32)"), or its file system alone.
std::string ListedVolumeText(const std::string& label, int fileSystemType);
// Whether a scan target's name ("Lost partition-2 (*:UNKONWN)") names what the target page
// offers for a lost partition: a gap, a whole drive or a volume nothing recognised. A deep
// scan's volumes there are all lost.
bool IsLostTargetName(const std::string& targetName);

// The path root's label for the name a scan or a load gave its target ("Data (E:NTFS)"). A lost
// partition's "<lost partition>-N", in whichever language it was named, reads as
// PartitionFolderText names partitions, without a file system that nothing recognised.
std::string PathRootText(const std::string& targetName);

}  // namespace FileSelCtrl
