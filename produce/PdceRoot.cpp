/*
 * Hands a producer's log lines, progress and finished clips to the sinks bound to it, dropping a
 * report whose sink is unset, and settles through one atomic value whether a stop or the commit of
 * the output came first.
 */
#include "produce/PdceRoot.h"

#include "foundation/Language.h"
#include "foundation/TimeTexts.h"

namespace orv {

SPdceRoot::SPdceRoot() = default;
SPdceRoot::~SPdceRoot() = default;

void SPdceRoot::ReportProgress(int permille) {
  if (ProgressSink) ProgressSink(permille);
}

void SPdceRoot::ReportClipDone(SPdceClipInfo* clip) {
  if (ClipDoneSink) ClipDoneSink(clip);
}

void SPdceRoot::Stop() {
  if (ClaimStop()) Stopped.store(1);
}

bool SPdceRoot::ClaimStop() {
  // A failed exchange loads the current value into state. A repeated stop therefore finds 1 and
  // still succeeds, while a run that is committing leaves 2 and is refused.
  int32_t state = 0;
  return stopOrCommit_.compare_exchange_strong(state, 1) || state == 1;
}

bool SPdceRoot::ClaimCommit() {
  int32_t state = 0;
  return stopOrCommit_.compare_exchange_strong(state, 2) || state == 2;
}

QString SPdceRoot::ClipRangeText(int32_t start, int32_t end) {
  // Subtracted in 64 bits, so extreme times cannot overflow a signed 32-bit value.
  return FormatTimeShort(static_cast<int32_t>(static_cast<int64_t>(end) - start)) + " (" + FormatTimeHMS(start) +
         " - " + FormatTimeHMS(end) + ")  ";
}

void SPdceRoot::LogIndented(const QString& text, int extraLevels) {
  if (!LogSink) return;
  LogLevel += extraLevels;
  WriteLogLine(text);
  LogLevel -= extraLevels;
}

void SPdceRoot::Log(const QString& text) {
  if (LogSink) WriteLogLine(text);
}

void SPdceRoot::WriteLogLine(const QString& text) {
  if (!LogSink) return;
  if (LogLevel < 1) {
    LogSink(text);
    return;
  }
  LogSink(QString(LogLevel * 4, QLatin1Char(' ')) + text);
}

void SPdceRoot::LogAnsi(const char* text) {
  if (!LogSink) return;
  WriteLogLine(text ? QString::fromUtf8(text) : QString());
}

void SPdceRoot::LogFailure(const QString& reason) { Log(GetLangText("Base", "Failure") + reason); }

}  // namespace orv
