// Project and settings files of the shapes the file-reading benchmarks
// time: many clips, one section of many keys, one settings key of many
// values, many settings keys. Each is about kTarget bytes long.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace benchfiles {

// The size of each file; the first argument may give another, in megabytes.
inline qsizetype kTarget = 10 * 1024 * 1024;

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray ManyClipsProject() {
  QByteArray out = "\xEF\xBB\xBF[Project]\r\nVersion=2\r\n\r\n";
  QByteArray clips;
  int n = 0;
  while (clips.size() < kTarget) {
    clips += "[Clip" + QByteArray::number(n) + "]\r\nFileName=/media/videos/holiday " + QByteArray::number(n) +
             ".mp4\r\nTotalTime=600000\r\nStartTime=" + QByteArray::number(n % 1000) +
             "\r\nEndTime=500000\r\nMediaL=1\r\nMediaT=2\r\nMediaE=3\r\nCodeVS=4\r\nKeyVS=1\r\nV_FPS=25000\r\n"
             "C_MT1=0\r\nU_Codecs=h264 aac\r\n\r\n";
    ++n;
  }
  return out + "[Clip]\r\nClipCount=" + QByteArray::number(n) + "\r\n\r\n" + clips;
}

inline QByteArray OneSectionProject() {
  QByteArray out = "\xEF\xBB\xBF[Project]\r\nVersion=2\r\n\r\n[Clip]\r\n";
  for (int n = 0; out.size() < kTarget; ++n) out += "Key" + QByteArray::number(n) + "=value " + QByteArray::number(n) + "\r\n";
  return out + "ClipCount=0\r\n";
}

inline QByteArray OneKeySettings() {
  QByteArray out = "Kestrune Settings Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor]\n";
  for (int n = 0; out.size() < kTarget; ++n) out += "\"Value" + QByteArray::number(n) + "\"=\"text " + QByteArray::number(n) + "\"\n";
  return out + "\"Last\"=dword:0000002a\n";
}

inline QByteArray ManyKeysSettings() {
  QByteArray out = "Kestrune Settings Version 5.00\n";
  for (int n = 0; out.size() < kTarget; ++n) {
    out += "\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor\\Key" + QByteArray::number(n) +
           "]\n\"A\"=\"text\"\n\"B\"=dword:00000001\n\"C\"=hex:01,02,03,04\n";
  }
  return out + "\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor]\n\"Last\"=dword:0000002a\n";
}

// One section named again before each of its keys.
inline QByteArray RepeatedSectionProject() {
  QByteArray out = "\xEF\xBB\xBF[Project]\r\nVersion=2\r\n\r\n";
  for (int n = 0; out.size() < kTarget; ++n) out += "[a]\r\nk" + QByteArray::number(n) + "=v\r\n";
  return out + "[Clip]\r\nClipCount=0\r\n";
}

// One settings key named again before each of its values.
inline QByteArray RepeatedKeySettings() {
  QByteArray out = "Kestrune Settings Version 5.00\n";
  for (int n = 0; out.size() < kTarget; ++n)
    out += "\n[HKEY_CURRENT_USER\\Software\\Kestrune\\Orv Editor]\n\"v" + QByteArray::number(n) + "\"=\"x\"\n";
  return out + "\"Last\"=dword:0000002a\n";
}

}  // namespace benchfiles
