#pragma once
// The Windows Media synchronous reader the player keeps open beside the graph
// for ASF files, to find the sample a seek lands on. It is kept behind this
// small class because the ASF layer and the DirectShow layer each name the
// media types in their own headers.

#include <QString>
#include <cstdint>

namespace orv {

class IWMSyncReader;

class WmKeyReader {
 public:
  WmKeyReader() = default;
  ~WmKeyReader();
  WmKeyReader(const WmKeyReader&) = delete;
  WmKeyReader& operator=(const WmKeyReader&) = delete;

  // Opens the file, keeps only the best video stream selected for compressed
  // reading and answers its stream number; 0 on any failure (the reader is
  // then closed).
  uint16_t Open(const QString& fileName);
  // The time (ms) of the first video sample delivered from `ms` on; -1 on failure.
  int64_t SampleTimeFrom(int64_t ms);

 private:
  void Close();
  IWMSyncReader* reader_ = nullptr;
  uint16_t video_ = 0;
};

}  // namespace orv
