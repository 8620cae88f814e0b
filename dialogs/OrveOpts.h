#pragma once
// The user options that are not window settings: the MPEG2-TS service texts,
// the mouse-wheel behaviour, what the produce window does after a run, the
// add-clip mode, frame skipping of fast playback, the start and output
// folders and the width limit of the 10-second seek bar.
//
// One instance lives in the process (the main window owns it). Readers take
// the public fields directly; writers change a field and call Save. The
// values live under the per-user key shared by every running copy, so all
// copies see one set of options and the last save of a value wins.

#include <cstdint>

#include <QString>

namespace orv {

// Whether frame skipping may be offered at all; the program's entry sets it
// once at start-up. While it is clear, both frame-skip permissions read false.
extern bool FrameSkipCapable;

// The per-user key of the options (no instance-slot subkey).
inline constexpr const char* kOrveOptionsKey = "Software\\Kestrune\\Orv Editor";

struct FfmTsServiceTexts;

class TOrveOptsClass;

// The service name and provider the stream-copy engine writes into an
// MPEG2-TS: those of the options object as last constructed, loaded or saved.
FfmTsServiceTexts OptionsServiceTexts();

class TOrveOptsClass {
 public:
  // Every field at its default; installs the TS service texts of this object
  // as the stream-copy engine's source (the last constructed object wins).
  TOrveOptsClass();
  ~TOrveOptsClass();
  TOrveOptsClass(const TOrveOptsClass&) = delete;
  TOrveOptsClass& operator=(const TOrveOptsClass&) = delete;

  // Reads the sixteen values; a missing value, one of the wrong type or a
  // store error gives that field its default. Then applies the frame-skip rule.
  void Load();
  // Writes the sixteen values, each on its own: a failed write is skipped.
  void Save();

  QString ServiceName;       // "" = muxer default, "x" = empty name
  QString ServiceProvider;   // same three cases
  int32_t MouseWheelMode = 0;        // 0 seconds, 1 next keyframe
  bool MouseWheelReverse = false;
  int32_t CompletedAutoClose = 2;    // 0 yes, 1 no, 2 window's last state
  int32_t OpenOutputFile = 0;        // 0 yes, 1 no, 2 window's last state
  int32_t AddClipMode = 0;           // 0 add, 1 insert
  bool AlwaysSkipFrame4 = false;
  bool AllowFrameSkip4 = true;
  bool AllowFrameSkip2 = false;
  int32_t SkipFrameKeyItvType = 1;   // 0 2 fps, 1 6 fps, 2 15 fps, 3 highest
  int32_t InitPathType = 0;          // 0 last, 1 Downloads, 2 Videos, 3 Desktop, 4 UserInitDir
  QString UserInitDir;
  int32_t OutputPathType = 0;        // 0 source folder, 1 Videos, 2 UserOutputDir
  QString UserOutputDir;
  int32_t Limit10SecSeekBarWidth = 0;  // 400..1200; 100 or less = no limit

 private:
  void ApplyFrameSkipRule();
  // The service texts the engine reads on its own thread are a copy taken on
  // construction, Load and Save, so a field being edited on the user-interface
  // thread is never read while it changes.
  void PublishServiceTexts();
};

}  // namespace orv
