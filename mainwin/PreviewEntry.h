#pragma once
// What the main window hands to one modal run of the preview window and what
// it reads back afterwards. The window itself runs behind
// TORVEWin::PreviewWindowRunner, so the main window's handling of the results
// stays the same whichever window shows the preview.
#include <QString>

#include <cstdint>
#include <vector>

namespace orv {

class KsMediaInfo;
class SClipItem;

struct PreviewRequest {
  enum Mode { OutputList = 0, Selection = 1, Clip = 2 };
  Mode mode = OutputList;
  QString file;                  // output list and selection modes
  int pixelCount = 76800;
  std::vector<int32_t> lengths;  // output list: produced clip lengths (ms)
  int32_t durationMs = 0;        // selection mode: the player's duration and selection
  int32_t startMs = 0;
  int32_t endMs = 0;
  SClipItem* clip = nullptr;             // clip mode (borrowed)
  const KsMediaInfo* sourceInfo = nullptr;  // the open file's record, copied by the window
};

struct PreviewResult {
  bool MoveOnClose = false;
  QString ResultPath;
  QString SavePath;
  bool AddClipOnClose = false;
  bool ModifyClipOnClose = false;
  int32_t OrigStart = 0, OrigEnd = 0;
  int32_t ProducedStart = 0, ProducedEnd = 0;
  bool ShowOutputOnClose = false;
  int32_t OutputLength = 0;
};

}  // namespace orv
