// How the engine ends after a fault or a failure without a message of its own:
// it starts itself again with "/SHOWEXCEPTION" and the log's path, so that
// the new instance can offer the log as an error report, and ends with exit
// code 1. At most one report a day: when "LastErrorReportTime" already holds
// today's date, it ends without starting anything.
//
// The crash filter calls the callback inside the fault's signal handler,
// perhaps on a thread that faulted inside malloc while other threads run on.
// So everything that needs the heap, stdio or the settings store is done
// beforehand by PrepareCrashRelaunch, and the callback itself uses system
// calls only: the log's signal-safe writer, readlink of the log's descriptor,
// the fork system call (the C library's fork takes the heap's locks in a
// process with threads, which a fault inside malloc leaves taken), execve and
// _exit. The log file loses nothing, as every log line is flushed when it is
// written; the callback ends the file after its own line (what other threads
// log afterwards goes nowhere), so the new instance reads a log that ends
// with the crash however long this one takes to end.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// What the callback needs, taken in ordinary code: the program to start
// (the running one), the stored date of the last report ("" for none) and
// the local time's offset from UTC in seconds (for today's date).
void PrepareCrashRelaunch(const std::string& program, const std::string& lastReportDate, long utcOffsetSeconds);
// The same for the running program, with the date read from the settings
// key and the offset of the local time now.
void PrepareCrashRelaunch(const std::string& settingsKey);

// The engine's crash callback: never returns.
[[noreturn]] void RelaunchForErrorReport();

// "ddMMyy" of a local date (six digits, two-digit year), as the report date
// is stored; out gets 7 characters. Safe in a signal handler.
void FormatReportDate(int day, int month, int year, char out[7]);
// The local date of a moment given as seconds since 1970 plus the offset.
// Safe in a signal handler.
void ReportDateOf(int64_t utcSeconds, long utcOffsetSeconds, char out[7]);
// True when a report was already made on the day "today" names: the stored
// text equals it exactly.
bool ReportMadeToday(const char* stored, const char* today);
