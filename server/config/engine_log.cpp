/*
 * Keeps one HTML log, "log.html", for the whole process. The file is opened on the first write
 * with a heading of the UTC date and time. After that, each stamped write begins with a time
 * stamp. error puts a message in red markup over four writes.
 */
#include "server/config/engine_log.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/file_access.h"

EngineLog& EngineLog::instance() {
    // Never deleted, so it stays usable while other statics are destroyed.
    static EngineLog* log = new EngineLog("log.html");
    return *log;
}

// If strdup fails, fileName_ is null and write never opens a file.
EngineLog::EngineLog(const char* fileName) : fileName_(strdup(fileName)) {}

void EngineLog::close() {
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
}

void EngineLog::write(const char* text, bool raw) {
    const platform::CalendarTime now = platform::utcNow();
    // Two digits: minute 7 gives "07".
    const char minute[3] = {static_cast<char>('0' + now.minute / 10 % 10),
                            static_cast<char>('0' + now.minute % 10), '\0'};
    if (!file_ && fileName_) {
        // "wb" empties any file left by an earlier run.
        file_ = platform::openFile(fileName_, "wb");
        if (file_) {
            fprintf(file_, "%s %d.%d.%d [%d:%s]%s %s", "<font size='+2'><u>", now.day, now.month,
                    now.year, now.hour, minute, "</u></font></br></br>", "\r\n");
        }
    }
    if (!file_) return;
    // A raw write ends with CRLF and has no stamp; a stamped write has no line end.
    if (raw) {
        fprintf(file_, "%s\r\n", text);
    } else {
        fprintf(file_, "[%d:%s:%02d:%03d] ", now.hour, minute, now.second, now.millisecond);
        fprintf(file_, "%s", text);
    }
    // Flushed after every write so the file already holds each line if the process stops.
    fflush(file_);
}

void EngineLog::error(const char* message) {
    if (!message) message = "(null)";
    // The closing tags are also stamped but end without a line break, so they begin the next line
    // in the file.
    write("<font color='#dd0000'><strong>", false);
    write("ERROR: ", false);
    write(message, true);
    write("</font></strong></br>", false);
}
