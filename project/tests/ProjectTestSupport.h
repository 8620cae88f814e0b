#pragma once
// Shared pieces of the project tests: a player that records what the project
// asks of it, three small media sources, and file helpers.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>
#include <vector>

#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/ProjectPlayer.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv::test {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// Runs the window's events until `done` answers true (a production or a
// window's close has a minute by default).
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000) { return RunEventsUntil(done, timeoutMs); }

inline QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Opens a clip when the list makes it active, as the main window's handler
// loads the active clip into the player.
class FakePlayer : public ProjectPlayer {
 public:
  QString file;
  double duration = 0, selStart = 0, selEnd = 0, position = 0;
  int closes = 0, opens = 0, seekNotices = 0, selectionBarUpdates = 0;

  void Attach(SClipList* list) {
    list->Player = this;
    list->OnActiveClipChange = [this](SClipList*, SClipItem* c) {
      if (!c) return;
      ++opens;
      file = c->FileName();
      duration = c->TotalTime() / 1000.0;
      selStart = c->StartTime() / 1000.0;
      selEnd = c->EndTime() / 1000.0;
      position = selStart;
      if (onOpen) onOpen(c);
    };
  }
  std::function<void(SClipItem*)> onOpen;

  QString FileName() const override { return file; }
  double Duration() const override { return duration; }
  double SelStart() const override { return selStart; }
  double SelEnd() const override { return selEnd; }
  void SetSelEnd(double s) override { selEnd = s; }
  double LastPosition() const override { return position; }
  bool SetPosition(double s) override {
    position = s;
    return true;
  }
  void NotifySeeked() override { ++seekNotices; }
  void UpdateSelectionBar() override { ++selectionBarUpdates; }
  void UpdatePositionDisplay() override {}
  void Close() override {
    ++closes;
    file.clear();
    duration = selStart = selEnd = position = 0;
  }
};

// Three sources of different kinds: H.264 and AAC in Matroska, MPEG-4 Part 2
// in MP4, and MP3 audio.
inline std::vector<std::string> ThreeSources() {
  return {
      MakeFixture({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=2", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
                   "-threads", "1", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "48k", "-shortest"},
                  "mkv"),
      MakeFixture({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=2", "-c:v", "mpeg4", "-threads", "1",
                   "-g", "25"},
                  "mp4"),
      MakeFixture({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=2", "-c:a", "libmp3lame",
                   "-b:a", "64k"},
                  "mp3"),
  };
}

inline SClipItem* NewClip(const QString& file, int32_t total, int32_t start, int32_t end) {
  auto* c = new SClipItem;
  c->SetFileName(file);
  c->SetTotalTime(total);
  c->SetStartTime(start);
  c->SetEndTime(end);
  return c;
}

}  // namespace orv::test
