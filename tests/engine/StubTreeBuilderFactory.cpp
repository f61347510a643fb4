// Stands in for the tree builder's factory until the builder is merged.
#include "engine/DirectoryTreeBuilder.h"
IDirecotryTreeBuilder* CreateDirectoryTreeBuilder() { return nullptr; }
