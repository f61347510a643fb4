#pragma once
// The program's own log "<program folder>Bravik.log": "HH:MM:SS:mmm " + the formatted text
// (cut to 2000 characters on a UTF-8 boundary). No line break is added: callers end their
// formats with "\r\n". Returns the length of the line in bytes.

#include "platform/Log.h"

int WriteLog(const char* format, ...) SELVO_PRINTF(1, 2);

// Trace line "P[%04d]:T[%04d] run to %s %d\r\n" for the qualified method name and place mark.
int WriteTraceLine(const char* qualifiedName, int place);

// Forget the open file (the program folder changed); the next line opens it again.
void ResetOwnLogForTesting();
