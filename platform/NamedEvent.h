#pragma once
// The launcher's events, CrashEvent and MemoryCrashEvent, as pipes.
//
// The launcher makes one pipe per event for every start of the main program; the main program
// inherits only the write end, and finds it by the event's name: the descriptor number sits in
// the environment under the name with every character outside [A-Za-z0-9_] made '_'. Setting
// the event is one write() of one byte, which is safe inside a signal handler. Nothing lives in
// a shared namespace that another user could create first.

#include <string>

inline constexpr const char kCrashEventName[] = "Selvo_Crash_{FC1A0E29-3523-4152-B110-3340363E5DB7}";
inline constexpr const char kMemoryCrashEventName[] =
    "Selvo_Memory_Crash_{c3d61a40-a3e6-402b-b373-fd90d30893c8}";

// The environment variable that carries the event's descriptor.
std::string NamedEventVariable(const char* eventName);

struct NamedEventPipe {
  int readFd = -1;   // the launcher's end: non-blocking, close-on-exec
  int writeFd = -1;  // the main program's end: close-on-exec until the spawn hands it over
};
// A new pipe for one event; false (both -1) when the system refuses.
bool CreateNamedEventPipe(NamedEventPipe& out);
void CloseNamedEventPipe(NamedEventPipe& pipe);

// The main program's side: the inherited write end of the event, or -1 when there is no
// launcher. Only the write end of a pipe is accepted (a number naming anything else is
// ignored); it becomes close-on-exec, so programs this one starts never hold it, and the
// variable is removed from the environment either way.
int OpenNamedEvent(const char* eventName);

// One byte into the event's pipe (async-signal-safe; the caller blocks SIGPIPE when the
// launcher may be gone). False when fd is -1 or the write fails.
bool SetNamedEvent(int fd);
