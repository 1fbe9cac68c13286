// Install-time text services: message-table lookup, status line, variables, "^1".
#pragma once

#include "ownedtext.h"

#include "taskapi.h"

constexpr size_t statustextsize = 1024;  // status and message texts hold at most 1023 characters

// Text to show for an English text: the message table's entry, else the text itself.
const char* localize(const folderitem* messagetable, const char* english);
const char* localize(const installcontext* context, const char* english);

// Returns the text itself when nothing was replaced, else a new malloc'd text
// (free with std::free). One call replaces at most one occurrence.
const char* expandvariables(const installcontext* context, const char* text);
const char* expandvariables(const propertylist& variables, const char* text);
// The same, as an owned text (for callers that only read the result);
// failed() when there was no memory for it.
ownedtext expandedtext(const installcontext* context, const char* text);

// New malloc'd texts (free with std::free), at most 1023 characters; null
// when there is no memory.
char* fillplaceholder(const char* text, const char* value);
char* fillplaceholders(const char* text, const char* value);

// A file size for people: "1 KB" below 1024 bytes, else the size in KB, MB
// or GB with two decimals, rounded as "%.2f" rounds (to nearest, a tie to
// the even digit): 1536 bytes are "1.50 KB". Returns the buffer.
constexpr size_t sizetextsize = 32;
const char* sizetext(uint32_t bytes, char (&text)[sizetextsize]);

#ifdef _WIN32
// Sets the status window's text to the localized English text plus the tail.
void showstatus(const installcontext* context, const char* english, const char* tail = nullptr);
#endif
