// The operator's event log: one line per event, appended and flushed as it happens, each
// "<UTC time, ISO 8601 with milliseconds> <event word> <fields>". Off until a path is opened.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

// "YYYY-MM-DDTHH:MM:SS.mmmZ": the time stamp of the event log's lines and of the status file.
std::string isoUtcText(const platform::CalendarTime& t);

// Opens `path` for appending; an empty path closes the log. Opening the path already open
// keeps the file. False, with a console line, when the file cannot be opened.
bool openEventLog(const std::string& path);
// Closes and opens the same path again, so that a file moved away (log rotation) is replaced.
void reopenEventLog();
void closeEventLog();
bool eventLogOpen();

// One line: `word`, then the fields formatted printf-style (may be empty). No-op when off.
void logEvent(const char* word, const char* fields, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Client-supplied text as a field value: in double quotes, control bytes escaped as on the
// console, '"' and '\' escaped with a backslash, and the letters 0xA0 to 0xFF written as UTF-8
// (platform::printableUtf8, as the status file has them).
std::string eventText(std::string_view raw);
