/*
 * Keeps one process-wide event log in two globals, the open path and its file. openEventLog
 * chooses or clears the path, reopenEventLog reopens the same path, and logEvent appends one
 * time-stamped, flushed line while a file is open. eventText quotes client text for use as a
 * field.
 */
#include "server/config/event_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_access.h"
#include "platform/printable_text.h"

namespace {

// Kept even when opening fails, so reopenEventLog retries the same path.
std::string openPath;
FILE* file = nullptr;

bool openFile() {
    // Appending lets a restart continue the same file.
    file = platform::openFile(openPath, "ab");
    if (!file)
        platform::consolePrint("Cannot open the event log %s: %s\n", openPath.c_str(), std::strerror(errno));
    return file != nullptr;
}

}  // namespace

bool openEventLog(const std::string& path) {
    // A path that is already open returns at once. When its earlier open failed, the open is
    // retried.
    if (path == openPath && (file || path.empty()))
        return true;
    closeEventLog();
    openPath = path;
    // An empty path leaves the log off and counts as success.
    return path.empty() || openFile();
}

void reopenEventLog() {
    if (openPath.empty()) return;
    if (file) std::fclose(file);
    file = nullptr;
    openFile();
}

void closeEventLog() {
    if (file) std::fclose(file);
    file = nullptr;
    openPath.clear();
}

bool eventLogOpen() { return file != nullptr; }

std::string isoUtcText(const platform::CalendarTime& t) {
    // The pattern gives 24 characters for values in range; the spare room absorbs wider numbers,
    // and snprintf truncates beyond it.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
}

void logEvent(const char* word, const char* fields, ...) {
    if (!file) return;
    std::fprintf(file, "%s %s", isoUtcText(platform::utcNow()).c_str(), word);
    // A null or empty format writes only the time stamp and the word.
    if (fields && *fields) {
        std::fputc(' ', file);
        va_list args;
        va_start(args, fields);
        std::vfprintf(file, fields, args);
        va_end(args);
    }
    std::fputc('\n', file);
    std::fflush(file);
}

std::string eventText(std::string_view raw) {
    // Quotes and backslashes are escaped before the control bytes, so that a control byte's \xNN
    // stays apart from the same four characters sent as text (\\xNN).
    std::string escaped;
    escaped.reserve(raw.size());
    for (const char c : raw) {
        // a"b becomes a\"b, which printableUtf8 then receives.
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return '"' + platform::printableUtf8(escaped) + '"';
}
