// Bans kept in the ban file (ban_file): applied to the transport at every configuration load,
// and the console's bans added to the file.
#pragma once

// Forgets what earlier loads applied: a new transport starts without bans.
void resetFileBans();

// Reads the ban file named by the loaded configuration and makes its patterns the transport's
// file bans: patterns a previous load applied and the file no longer holds are lifted (unless the
// console also banned them without a ban file). Lines that are no pattern are reported and
// skipped; a file that exists but cannot be read leaves the bans as they are.
void loadFileBans();

// A ban the console just gave the transport: with a ban file, a text the ban list accepts is
// appended to the file and becomes a file ban; a text it refuses, or a failed write, is reported.
// Returns whether the text was saved.
bool keepConsoleBan(const char* text);
