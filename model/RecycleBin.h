#pragma once
// Recycle-bin pairing. Inside a recycle-bin folder the deleted files lie under generated names
// (data files "$R..." beside index files "$I..." holding the path the file had before deletion).
// The tree builders pair the two and give the data file its old name.
//
// Reading an index file needs the file system's own content reader, which lives above this
// layer: each file system installs it once (SetRecycleIndexReader).

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

class CFileNode;
class IStorageDevice;

bool IsRecycleBinFolder(CFileNode* node);
// The node or one of its ancestors is a recycle-bin folder.
bool IsInRecycleBin(CFileNode* node);
// A name of at least two characters, '#' or '$' first and 'I' second.
bool IsRecycleInfoFile(CFileNode* node);

using RecyclePendingList = std::list<CFileNode*>;
// The node's waiting partner, taken out of the list, or null. The first node met always waits;
// later ones wait when their name begins with '#' or '$'.
CFileNode* MatchRecyclePair(RecyclePendingList& pending, CFileNode* node);

// Reads up to size bytes from the start of the index file's content into buffer; answers the
// byte count, or 0 when the file cannot be opened or read.
using RecycleIndexReaderFn = size_t (*)(IStorageDevice* device, CFileNode* indexFile, uint8_t* buffer,
                                        size_t size);
void SetRecycleIndexReader(RecycleIndexReaderFn reader);
RecycleIndexReaderFn GetRecycleIndexReader();

// Gives the data file the name recorded in the index file. Nothing happens without a reader, a
// device or either node, when the index cannot be read, or when its path names no drive.
void RestoreRecycledName(IStorageDevice* device, CFileNode* data, CFileNode* index);
// The name after the last backslash of the path in an index file's first 1024 bytes, or empty
// when there is no backslash or the path names no drive (":\" before the last backslash).
std::string RecycledNameFromIndex(const uint8_t* bytes, size_t size);

// UTF-16 to the program's byte text (UTF-8; unpaired surrogates as "_").
std::string WideToAnsiString(std::u16string_view text);
