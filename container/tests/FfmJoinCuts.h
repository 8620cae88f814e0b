#pragma once
// Joins ranges of one source through the stream-copy engine, as a clip list
// of cuts of one file does: every clip names the source as a join source and
// the first opens the output.

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "container/ffmpeg/FFMpegFmt.h"

namespace orv::test {

inline bool JoinCuts(const std::string& src, const std::string& out, std::vector<FfmCutInfo> cuts, QStringList* log) {
  const QString source = QString::fromStdString(src);
  const QString output = QString::fromStdString(out);
  SFFMpegFmtClass engine;
  engine.MessageHandler = [log](const char16_t* t) { log->append(QString::fromUtf16(t)); };
  for (size_t i = 0; i < cuts.size(); ++i) engine.JoinSources.push_back(source);
  for (size_t i = 0; i < cuts.size(); ++i) {
    if (!engine.Convert(source, output, i == 0 ? 1 : 0, &cuts[i])) {
      engine.Finish();
      return false;
    }
  }
  return engine.Finish() == 1;
}

}  // namespace orv::test
