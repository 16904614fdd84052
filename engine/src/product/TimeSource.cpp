/*
 * Gives local calendar time, taken from the Windows clock or parsed from text whose fields are
 * checked against the calendar.
 */
#include "product/TimeSource.h"

#include <cstdio>

void CSystemTimeSource::GetLocalTime(SYSTEMTIME& time) { ::GetLocalTime(&time); }

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Sakamoto's rule: 0 = Sunday.
int DayOfWeek(int year, int month, int day) {
  // January and February count with the year before, so a leap day comes last. For 1 March 2000
  // the sum is 2000 + 500 - 20 + 5 + 2 + 1 = 2488, and 2488 % 7 = 3, a Wednesday.
  static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

}  // namespace

bool ParseLocalTime(const std::string& text, SYSTEMTIME& time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0;
  int consumed = 0;
  // The %n is not among the 7 counted fields; comparing it with the length rejects trailing text.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &separator, &hour,
                  &minute, &second, &consumed) != 7 ||
      static_cast<size_t>(consumed) != text.size())
    return false;
  if (separator != ' ' && separator != 'T') return false;
  // The month is tested before DaysInMonth indexes its table with it.
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return false;
  // Written after every check, so a failure leaves time untouched.
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wDayOfWeek = static_cast<WORD>(DayOfWeek(year, month, day));
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  time.wMilliseconds = 0;
  return true;
}
