#pragma once
// The program folder, the folders the program writes to, and path formatting.
//
// A program that runs in place (build/bin, or a copy with its data beside it) keeps everything in
// its own folder. An installed one lives in <prefix>/lib/selvo/ and reads its data from
// <prefix>/share/selvo/; the folder it reads from is then that data folder. What it writes goes to
// the running user's own folders, created 0700: settings (Config.dat, Registry.ini, the browser's
// Languange.ini) to $XDG_CONFIG_HOME/selvo/, logs and crash reports to $XDG_STATE_HOME/selvo/.
// Root acting for a desktop user (pkexec, sudo) uses root's own home there, never the user's.

#include <string>
#include "platform/Log.h"

inline constexpr size_t kPathBufferSize = 4096;  // PATH_MAX

// The folder the program reads its data files from, with a trailing '/', computed once
// (thread-safe): the executable's folder when it runs in place, else the installed data folder.
const std::string& GetModuleDir();
// The same folder as a C string; never allocates once computed.
const char* GetModuleDirCStr();
// The folder of the running executable itself (where the launcher finds the main program).
const std::string& GetProgramDir();
// Where settings are read and written (created on first use).
const std::string& GetSettingsDir();
// Where logs and crash reports are written (created on first use); the C string never
// allocates once computed (the out-of-memory path logs through it).
const std::string& GetStateDir();
const char* GetStateDirCStr();
// True when everything lies in the executable's folder (the build tree, a test's folder).
bool ProgramRunsInPlace();

// Tests run the program "from" a temporary folder, which then serves as every folder above; an
// empty string restores the real ones. Not thread-safe against concurrent callers.
void SetModuleDirForTesting(const std::string& dirWithSlash);

// What decides the folders, gathered so that the rule can be tested without the real process.
struct FolderFacts {
  std::string exeDir;              // with a trailing '/'
  bool dataBeside = false;         // "Resource.xml" lies in exeDir
  bool installedDataExists = false;  // exeDir/../../share/selvo/ holds "Resource.xml"
  std::string xdgConfigHome;       // as the environment gives them ("" = unset)
  std::string xdgStateHome;
  std::string home;                // $HOME
  bool rootForAnotherUser = false;  // euid 0 started by pkexec or sudo for a desktop user
  std::string accountHome;         // the home of the effective user in the account database
};

struct ProgramFolders {
  bool inPlace = true;
  std::string program, data, settings, state;  // each with a trailing '/'; "" = none usable
};

// The rule above. A relative XDG or home path is ignored, as the XDG base directory rules say.
ProgramFolders ResolveProgramFolders(const FolderFacts& facts);
// <exeDir>/../../share/selvo/ written without the dots ("/usr/lib/selvo/" -> "/usr/share/selvo/").
std::string InstalledDataDir(const std::string& exeDir);
// Makes dir and any missing parent with mode 0700 (an existing folder keeps its mode). False when
// it is not a folder afterwards.
bool MakePrivateDirs(const std::string& dir);

// printf into a kPathBufferSize buffer. Returns the length, or -1 with an empty buffer when
// the text does not fit (a cut path would name another file).
int FormatToPathBuffer(char* buffer, const char* format, ...) SELVO_PRINTF(2, 3);
