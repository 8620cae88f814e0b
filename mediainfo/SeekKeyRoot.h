#pragma once
// Base of the keyframe indexes: where the video keyframes and frames of one
// file lie in time. Times are signed 32-bit milliseconds, -1 for none.
// The derived kinds (AVI, MP4, Windows Media, FFmpeg) open the file with their
// own reader; this base gives every operation a neutral answer.

#include <QString>
#include <cstdint>
#include <functional>

class QObject;

namespace orv {

enum SeekKeyKind : int32_t {
  kSeekKeyRoot = 0,
  kSeekKeyAvi = 1,
  kSeekKeyMp4 = 2,
  kSeekKeyWmv = 3,
  kSeekKeyFfm = 4,
};

// Most key times a windowed index keeps, and while a panel is attached.
inline constexpr int kSeekKeyMaxTimes = 200;
inline constexpr int kSeekKeyMaxTimesWithPanel = 8;

class SMediaSeekKeyRootClass {
 public:
  SMediaSeekKeyRootClass();
  virtual ~SMediaSeekKeyRootClass();
  SMediaSeekKeyRootClass(const SMediaSeekKeyRootClass&) = delete;
  SMediaSeekKeyRootClass& operator=(const SMediaSeekKeyRootClass&) = delete;

  // Back to the closed state; Kind and OnMessage keep their values.
  virtual void Reset();
  virtual void Close();
  virtual bool Open(const QString& fileName);
  virtual void CollectKeyTimes(int32_t from, int32_t center, int32_t to, int32_t maxCount);
  virtual int32_t FindKeyTime(int32_t ms);
  virtual int32_t FrameTime(int32_t ms);
  virtual int32_t NextFrameTime(int32_t ms);
  virtual int32_t PrevKeyTime(int32_t ms);
  virtual int32_t NextKeyTime(int32_t ms);
  virtual void AddLog(const QString& text);
  virtual void DoLog(const char16_t* text);
  // text is in the system's 8-bit code page (UTF-8).
  virtual void AddLogA(const char* text);

  int32_t Kind = kSeekKeyRoot;
  QString FileName;
  int32_t Opened = 0;
  int32_t AllKeyFrames = 0;  // every video frame is a keyframe (intra-only codec)
  int32_t FrameMs = 33;
  int32_t DurationMs = 0;  // written by the holder after Open
  float FrameRate = 1.0f;
  int32_t AviIndexMissing = 0;
  int32_t AviKeyFlagsUnreliable = 0;
  QObject* Panel = nullptr;  // set while a small view shows the index
  // Receives log texts as terminated UTF-16 strings.
  std::function<void(const char16_t*)> OnMessage;

 protected:
  // The opening every kind shares: Reset, keep the name, open the file with
  // `openFile` (the kind's reader); on success Opened = 1 and true, else Reset
  // again and false.
  template <class OpenFile>
  bool OpenWith(const QString& fileName, OpenFile&& openFile) {
    Reset();
    FileName = fileName;
    if (openFile()) {
      Opened = 1;
      return true;
    }
    Reset();
    return false;
  }

 private:
  void ResetRoot();
};

}  // namespace orv
