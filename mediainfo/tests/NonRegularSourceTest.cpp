// Every path that opens a source refuses what is not a regular file: a named
// pipe without a writer must not hang the probers, the keyframe index, the
// engine's input or the MP4 layer, and a folder is no media file either.

#include "container/ffmpeg/FFMpegFmt.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/SeekKeyFFM.h"
#include "platform/FileSystems.h"
#include "platform/mp4/Mp4File.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orv {
namespace {

// Should a call under test block on the pipe, this opens the pipe's writing
// end after a few seconds and closes it again, so the reader sees the end of
// the data and the suite goes on (the test then fails on `rescued`).
class PipeRescue {
 public:
  explicit PipeRescue(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { Run(); }) {}
  ~PipeRescue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool rescued() const { return rescued_; }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
    while (!done_) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        rescued_ = true;
        ::close(fd);
      }
      cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
    }
  }

  std::string fifo_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> rescued_{false};
  std::thread thread_;
};

struct Opener {
  const char* name;
  std::function<bool(const QString&)> opens;  // true when the source was taken
};

const Opener kOpeners[] = {
    {"container detection", [](const QString& p) { return DetectContainerType(p, nullptr) != kDetectNone; }},
    {"probe dispatcher",
     [](const QString& p) {
       KsMediaInfo info;
       return ProbeMediaFile(p, &info, nullptr);
     }},
    {"FFmpeg prober",
     [](const QString& p) {
       KsMediaInfo info;
       return ProbeFFmpegFile(p, &info, nullptr);
     }},
    {"keyframe index",
     [](const QString& p) {
       SMediaSeekKeyFFMClass index;
       return index.Open(p);
     }},
    {"engine input",
     [](const QString& p) {
       SFFMpegFmtClass engine;
       return engine.OpenInfo(p, 0, nullptr) != nullptr;
     }},
    {"libavformat input",
     [](const QString& p) {
       AVFormatContext* ctx = nullptr;
       const int rc = FfmOpenLocalInput(&ctx, p);
       const bool opened = rc >= 0;
       if (opened) FfmCloseInput(&ctx);
       return opened || ctx != nullptr;
     }},
    {"MP4 layer",
     [](const QString& p) {
       std::string reason;
       MP4FileHandle f = MP4Read(p.toUtf8().constData(), &reason);
       if (f) MP4Close(f);
       return f != nullptr || reason.empty();
     }},
};

TEST(NonRegularSource, NamedPipeIsRefusedAtOnceByEveryOpener) {
  test::TempDir dir;
  const std::string fifo = dir.file("clip.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const Opener& o : kOpeners) {
    SCOPED_TRACE(o.name);
    bool opened = true;
    bool rescued = false;
    {
      PipeRescue rescue(fifo);
      opened = o.opens(QString::fromStdString(fifo));
      rescued = rescue.rescued();
    }
    EXPECT_FALSE(opened);
    EXPECT_FALSE(rescued) << "blocked on the pipe";
  }
}

TEST(NonRegularSource, FolderIsRefusedByEveryOpener) {
  test::TempDir dir;
  const std::string folder = dir.file("clip.mkv");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const Opener& o : kOpeners) {
    SCOPED_TRACE(o.name);
    EXPECT_FALSE(o.opens(QString::fromStdString(folder)));
  }
}

TEST(NonRegularSource, OpenRegularFileForReadingTellsWhy) {
  test::TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(OpenRegularFileForReading(QString::fromStdString(fifo)), -EINVAL);
  EXPECT_EQ(OpenRegularFileForReading(QString::fromStdString(dir.path())), -EISDIR);
  EXPECT_EQ(OpenRegularFileForReading(QString::fromStdString(dir.file("missing"))), -ENOENT);
  const std::string file = dir.write("plain.bin", "abc");
  const int fd = OpenRegularFileForReading(QString::fromStdString(file));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // reads block as usual
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

}  // namespace
}  // namespace orv
