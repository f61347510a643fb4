#pragma once
// Sections of the layout file "<program folder>Resource.xml" (root element "Resource").

class TiXmlElement;

// The root's first child element called name, or null. A missing or malformed file, or a root
// of another name, gives null and is tried again at the next call; once loaded the document is
// kept to the end of the process.
TiXmlElement* GetResourceXmlSection(const char* name);
// True when "Resource.xml" loads and its root element is "Resource" (any case).
bool ResourceXmlAvailable();
void ResetResourceXmlForTesting();
