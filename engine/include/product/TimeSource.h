// Where the clock scene reads the local wall-clock time it shows. The product
// reads the system clock; tests and screenshot runs set a time that stands
// still, so the hands, the date and the moon can be checked at a chosen moment.
#pragma once

#include <string>

#include "win32/time.h"

class CTimeSource {
 public:
  virtual ~CTimeSource() = default;
  virtual void GetLocalTime(SYSTEMTIME& time) = 0;
};

// The system's local time.
class CSystemTimeSource final : public CTimeSource {
 public:
  void GetLocalTime(SYSTEMTIME& time) override;
};

// A set time that does not run on.
class CFixedTimeSource final : public CTimeSource {
 public:
  explicit CFixedTimeSource(const SYSTEMTIME& time) : m_Time(time) {}
  void Set(const SYSTEMTIME& time) { m_Time = time; }
  void GetLocalTime(SYSTEMTIME& time) override { time = m_Time; }

 private:
  SYSTEMTIME m_Time;
};

// Reads "YYYY-MM-DD HH:MM:SS" (a 'T' may stand for the space) into a local
// time with its day of the week (0 = Sunday) and no milliseconds. False, with
// the time untouched, when the text is not such a date and time of the
// Gregorian calendar between the years 1601 and 30827.
bool ParseLocalTime(const std::string& text, SYSTEMTIME& time);
