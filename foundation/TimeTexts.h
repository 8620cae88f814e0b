#pragma once
// Texts of a time in milliseconds for log lines and time labels.
// Each call builds its own text, so production threads and the user-interface
// thread may call them at the same time.

#include <QString>
#include <cstdint>

namespace orv {

// "H:MM:SS.hh" (hundredths truncated); "-" in front of a negative time.
QString FormatTimeHMSC(int32_t ms);
// "H:MM:SS"; "-" in front of a negative time.
QString FormatTimeHMS(int32_t ms);
// "MM:SS" under one hour, else "H:MM:SS"; "-" in front of a negative time.
QString FormatTimeShort(int32_t ms);
// ".mmm": the millisecond part of the magnitude, never signed.
QString FormatMsecFraction(int32_t ms);

}  // namespace orv
