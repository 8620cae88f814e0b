#pragma once
// Media fixtures made by the ffmpeg command-line tool at test time.
//
// A fixture is made once per build folder and kept under a name derived from
// its arguments, so every test that asks for the same arguments shares one file.
// Creation is safe when several test processes ask at once: each writes a
// private temporary file and renames it into place.

#include <string>
#include <vector>

namespace orv::test {

// Runs `ffmpeg -nostdin -y -loglevel error <args> -bitexact <out>` once and answers
// the path of the output. `extension` chooses the container ("mp4", "mkv", ...).
// Arguments should fix every random choice (seeds, sizes, rates, durations).
// Fails the calling test (and answers an empty string) when ffmpeg fails.
std::string MakeFixture(const std::vector<std::string>& args, const std::string& extension);

// Same as MakeFixture but for any tool: runs `program args... <out>`; `out` is
// appended as the last argument. Used for `flac` and for hand-written bytes.
std::string MakeToolFixture(const std::string& program, const std::vector<std::string>& args,
                            const std::string& extension);

// A WMV made by GStreamer's muxer from audio and video whose encoders start
// their times 3600 s apart: the muxer keeps the video's times 3600 s after
// the audio's (ffprobe reads them so), while the header's duration covers
// 8 s. It states no frame time in its header, its index entries name the
// packet where the video begins, after all the audio, and its last packet
// states its length without the padding that follows it.
std::string WmvMuxedByGStreamer();
// 4 s of 256x144 wmv2 at 25 fps (a key picture every second) and stereo
// wmav2 at `rate` Hz, muxed by GStreamer as its encoders time them: the
// pictures from 1,000 hours on, the sound from 0, all the sound stored ahead
// of the pictures. Some of its packets state a length that leaves the padding
// after it although the padding would fit inside (packet 17 of the 48 kHz
// file, the last of neither).
std::string WmvMuxedByGStreamerWithStereo(int rate);
// 10 s of 160x120 pictures at 25 fps from GStreamer's `videoEncoder`
// (avenc_wmv1 or avenc_wmv2, a key picture every 12) and `soundStreams`
// wmav2 sound streams (stereo, then mono at another pitch) at `rate` Hz,
// muxed by GStreamer as its encoders time them: the pictures from 1,000
// hours on, the sound from 0.
std::string WmvMuxedByGStreamerFor10s(const std::string& videoEncoder, int rate, int soundStreams);
// 3 s of 160x120 H.264 at 25 fps from GStreamer's x264 encoder (two
// B-frames, a key every second), with MP2 sound when `sound`, muxed by
// GStreamer into an MPEG program stream, which stamps the B-picture after
// the first key with that key's decoding time.
std::string H264ProgramStreamMuxedByGStreamer(bool sound);

// Writes the given bytes into the fixture cache once and answers the path.
std::string MakeByteFixture(const std::vector<unsigned char>& bytes, const std::string& extension);

// Runs a program with an argument vector (no shell) and answers its exit code
// (-1 when it could not start). stdout is captured into *out when given, and
// stderr with it when withStderr is set.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr, bool withStderr = false);

// Runs ffprobe with the given arguments on `path` and answers what it printed.
std::string Ffprobe(const std::vector<std::string>& args, const std::string& path);

// The folder that holds the fixture cache.
std::string FixtureDir();

// The repository's root folder (for shipped files such as Language/).
std::string SourceDir();

}  // namespace orv::test
