#pragma once
// MP4 layer: our own reader and writer of ISO base media files (MP4, M4A,
// M4V, 3GP, MOV) behind plain C-like calls.
//
// Meanings every caller relies on:
// - Track ids are the file's own track ids; sample ids count from 1.
// - Times are in the track's (or movie's) own time-scale units. Decode times
//   are the raw sums of the sample durations; edit lists are not applied.
// - Composition ("rendering") offsets are answered unsigned: the 32 stored
//   bits zero-extended to 64, so a negative offset reads as a value above
//   0x7FFFFFFF and never collides with the error value.
// - Failure values are all bits set (MP4_INVALID_TIMESTAMP,
//   MP4_INVALID_DURATION), 0 for ids, false for bool calls, -1 for the
//   sync query.
// - A handle opened by MP4Read is safe for concurrent calls from several
//   threads: its tables never change after the open and sample bytes are read
//   with pread, so there is no shared file position; bytes read ahead are
//   kept by the reading thread, not by the handle. A handle made by
//   MP4Create belongs to one thread at a time.
// - Buffers the layer hands out (MP4ReadSample with a null buffer,
//   MP4GetTrackESConfiguration, the parameter-set lists, byte properties,
//   track names) are released with MP4Free.

#include <cstdint>
#include <string>

struct Mp4File;
using MP4FileHandle = Mp4File*;
using MP4TrackId = uint32_t;
using MP4SampleId = uint32_t;
using MP4Timestamp = uint64_t;
using MP4Duration = uint64_t;

inline constexpr MP4FileHandle MP4_INVALID_FILE_HANDLE = nullptr;
inline constexpr MP4TrackId MP4_INVALID_TRACK_ID = 0;
inline constexpr MP4SampleId MP4_INVALID_SAMPLE_ID = 0;
inline constexpr MP4Timestamp MP4_INVALID_TIMESTAMP = ~uint64_t{0};
inline constexpr MP4Duration MP4_INVALID_DURATION = ~uint64_t{0};

inline constexpr uint32_t MP4_MSECS_TIME_SCALE = 1000;
inline constexpr uint32_t MP4_USECS_TIME_SCALE = 1000000;

// MP4Create flag: 64-bit data layout (64-bit media data box size and 64-bit
// chunk offsets from the start).
inline constexpr uint32_t MP4_CREATE_64BIT_DATA = 1;

// Handler types answered by MP4GetTrackType.
inline constexpr const char* MP4_VIDEO_TRACK_TYPE = "vide";
inline constexpr const char* MP4_AUDIO_TRACK_TYPE = "soun";

// Log levels: 0 silent, 1 errors (the default), 2 and above warnings too.
// Messages go to standard error with the prefix "mp4: ".
void MP4LogSetLevel(int level);
int MP4LogGetLevel();

// ---------------------------------------------------------------- open, close

// Opens an existing file for reading (path in UTF-8). Every box size, table
// entry count and offset is checked against the file and its enclosing box;
// a damaged header fails the open. Answers null on failure; when `error` is
// given it receives the reason.
MP4FileHandle MP4Read(const char* fileName, std::string* error = nullptr);

// Creates a new file for writing (path in UTF-8); an existing file of that
// name is replaced, so the caller decides about overwriting before.
// flags: 0 or MP4_CREATE_64BIT_DATA.
MP4FileHandle MP4Create(const char* fileName, uint32_t flags = 0);

// Closes a handle. For a file being written this writes the movie header
// and answers whether everything reached the disk; when not, errno is the
// reason of the first write that failed (ENOSPC for a full disk, EFBIG past
// the file size limit). flags is unused (0).
bool MP4Close(MP4FileHandle file, uint32_t flags = 0);

void MP4Free(void* p);

// -------------------------------------------------------------- movie queries

uint32_t MP4GetTimeScale(MP4FileHandle file);
MP4Duration MP4GetDuration(MP4FileHandle file);
// type: null for every track, else a handler type ("vide", "soun", ...).
uint32_t MP4GetNumberOfTracks(MP4FileHandle file, const char* type = nullptr);
MP4TrackId MP4FindTrackId(MP4FileHandle file, uint16_t index, const char* type = nullptr);

// Profile levels of the initial object descriptor; 0 when the file has none.
uint8_t MP4GetODProfileLevel(MP4FileHandle file);
uint8_t MP4GetSceneProfileLevel(MP4FileHandle file);
uint8_t MP4GetAudioProfileLevel(MP4FileHandle file);
uint8_t MP4GetGraphicsProfileLevel(MP4FileHandle file);
// The session SDP text of the movie's user data; null when there is none.
// Owned by the handle.
const char* MP4GetSessionSdp(MP4FileHandle file);

// Whether the movie announces movie fragments (a movie extends box): such a
// file keeps some or all of its samples outside the sample tables this
// layer reads, so its tables do not describe its media.
bool MP4HasMovieFragments(MP4FileHandle file);

// -------------------------------------------------------------- track queries

// Handler type ("vide", "soun", "sbtl", "text", "hint", ...) and the name of
// the first sample entry ("avc1", "mp4a", "ac-3", ...). Owned by the handle;
// null for an unknown track.
const char* MP4GetTrackType(MP4FileHandle file, MP4TrackId track);
const char* MP4GetTrackMediaDataName(MP4FileHandle file, MP4TrackId track);

uint32_t MP4GetTrackTimeScale(MP4FileHandle file, MP4TrackId track);
MP4Duration MP4GetTrackDuration(MP4FileHandle file, MP4TrackId track);
// The duration every sample of the track has; MP4_INVALID_DURATION when the
// durations differ or the track has no samples.
MP4Duration MP4GetTrackFixedSampleDuration(MP4FileHandle file, MP4TrackId track);
uint32_t MP4GetTrackNumberOfSamples(MP4FileHandle file, MP4TrackId track);
// The largest sample size of the table, but never more than the file's size
// (a larger sample cannot be read).
uint32_t MP4GetTrackMaxSampleSize(MP4FileHandle file, MP4TrackId track);
// Average bits per second: the elementary stream descriptor's average bit
// rate when it states one, else the track's bytes over its duration.
uint32_t MP4GetTrackBitRate(MP4FileHandle file, MP4TrackId track);
// The track's language into code[4] as the FFmpeg prober names it, so that
// both probers describe a track alike: a packed ISO 639-2/T code as its three
// letters; an old Macintosh language code (below 0x400) as the ISO 639-2 code
// it stands for (0 is English, "eng"); an empty text for 0x7FFF (unset) and a
// Macintosh code that names no language.
bool MP4GetTrackLanguage(MP4FileHandle file, MP4TrackId track, char* code);
// The track's user-data name; *name is allocated (free with MP4Free).
bool MP4GetTrackName(MP4FileHandle file, MP4TrackId track, char** name);

uint16_t MP4GetTrackVideoWidth(MP4FileHandle file, MP4TrackId track);
uint16_t MP4GetTrackVideoHeight(MP4FileHandle file, MP4TrackId track);
// Samples per second of track duration; 0 when the duration is 0.
double MP4GetTrackVideoFrameRate(MP4FileHandle file, MP4TrackId track);
// Channel count of the audio sample entry; -1 for a track that is not audio.
int MP4GetTrackAudioChannels(MP4FileHandle file, MP4TrackId track);
// Object type indication of the elementary stream descriptor; 0 when none.
uint8_t MP4GetTrackEsdsObjectTypeId(MP4FileHandle file, MP4TrackId track);
// MPEG-4 audio object type of the decoder configuration; 0 when none.
uint8_t MP4GetTrackAudioMpeg4Type(MP4FileHandle file, MP4TrackId track);
uint8_t MP4GetVideoProfileLevel(MP4FileHandle file, MP4TrackId track = MP4_INVALID_TRACK_ID);

// Decoder-specific configuration of the elementary stream descriptor.
bool MP4GetTrackESConfiguration(MP4FileHandle file, MP4TrackId track, uint8_t** config, uint32_t* configSize);

// The sequence and picture parameter sets of the avcC record: two arrays of
// buffers with their sizes, each list ended by a size of 0 (and a null
// buffer). Every buffer and both arrays are freed with MP4Free (or all at
// once with MP4FreeH264SeqPictHeaders).
bool MP4GetTrackH264SeqPictHeaders(MP4FileHandle file, MP4TrackId track, uint8_t*** seqHeaders,
                                   uint32_t** seqHeaderSizes, uint8_t*** pictHeaders, uint32_t** pictHeaderSizes);
void MP4FreeH264SeqPictHeaders(uint8_t** seqHeaders, uint32_t* seqHeaderSizes, uint8_t** pictHeaders,
                               uint32_t* pictHeaderSizes);

// Named properties of a track. Integer names understood:
//   "mdia.minf.stbl.stsd.ac-3.dac3.fscod" (also bsid, bsmod, acmod, lfeon,
//   bit_rate_code), "mdia.minf.stbl.stsd.*[0].channels", "tkhd.width",
//   "tkhd.height" (whole pixels), "mdia.mdhd.timeScale".
// Byte names: "tkhd.matrix" (the track header's display matrix, nine 32-bit
//   big-endian values), "mdia.minf.stbl.stsd.SVQ3.meta.metadata" (the boxes that
//   follow the SVQ3 picture description) and "mdia.minf.stbl.stsd.<entry>.<box>"
//   (payload of a box inside the first sample entry of that name, e.g.
//   "mdia.minf.stbl.stsd.hvc1.hvcC").
bool MP4GetTrackIntegerProperty(MP4FileHandle file, MP4TrackId track, const char* name, uint64_t* value);
bool MP4GetTrackBytesProperty(MP4FileHandle file, MP4TrackId track, const char* name, uint8_t** value,
                              uint32_t* valueSize);

// Where the track's edit list puts its media on the movie timeline: the
// leading empty edits (movie units) and the media time (track units) of the
// first edit that shows media; a sample's presentation on the movie timeline
// is its decode time plus its composition offset less that media time, plus
// the empty span. `shownDuration` (optional) receives that edit's duration
// (movie units; 0 shows the media to its end). False (and all 0) for a
// track without a usable edit list.
bool MP4GetTrackEditStart(MP4FileHandle file, MP4TrackId track, uint64_t* emptyDuration, int64_t* mediaTime,
                          uint64_t* shownDuration = nullptr);

// ------------------------------------------------------------- sample queries

// Decode time; MP4_INVALID_TIMESTAMP for a sample without one.
MP4Timestamp MP4GetSampleTime(MP4FileHandle file, MP4TrackId track, MP4SampleId sample);
MP4Duration MP4GetSampleDuration(MP4FileHandle file, MP4TrackId track, MP4SampleId sample);
// Composition offset (see the top of this file); 0 for a track without one.
MP4Duration MP4GetSampleRenderingOffset(MP4FileHandle file, MP4TrackId track, MP4SampleId sample);
// 1 sync sample, 0 not, -1 no such track or sample.
int8_t MP4GetSampleSync(MP4FileHandle file, MP4TrackId track, MP4SampleId sample);
// The sample whose decode span holds `when`; with wantSyncSample the last
// sync sample at or before it. MP4_INVALID_SAMPLE_ID past the last sample.
MP4SampleId MP4GetSampleIdFromTime(MP4FileHandle file, MP4TrackId track, MP4Timestamp when,
                                   bool wantSyncSample = false);

// Reads one sample. With *bytes null a buffer is allocated (free with
// MP4Free); otherwise *numBytes gives the buffer's size, and a sample that
// does not fit fails. *numBytes receives the sample's size. The other
// outputs are optional.
bool MP4ReadSample(MP4FileHandle file, MP4TrackId track, MP4SampleId sample, uint8_t** bytes, uint32_t* numBytes,
                   MP4Timestamp* startTime = nullptr, MP4Duration* duration = nullptr,
                   MP4Duration* renderingOffset = nullptr, bool* isSyncSample = nullptr);

// Reads one sample like MP4ReadSample, without copying its bytes out:
// *bytes points at them where this thread holds them (its read-ahead, or a
// buffer of its own for a sample read alone). They stay valid until this
// thread reads another sample of any file (with this call or MP4ReadSample),
// and are not to be freed. *numBytes receives the sample's size.
bool MP4ReadSampleView(MP4FileHandle file, MP4TrackId track, MP4SampleId sample, const uint8_t** bytes,
                       uint32_t* numBytes, MP4Timestamp* startTime = nullptr, MP4Duration* duration = nullptr,
                       MP4Duration* renderingOffset = nullptr, bool* isSyncSample = nullptr);

// Where the sample table puts a sample's bytes: their offset in the file and
// their size, whether or not the file holds them. False for an unknown track
// or sample, or a table that places the sample nowhere.
bool MP4GetSampleFileRange(MP4FileHandle file, MP4TrackId track, MP4SampleId sample, uint64_t* offset,
                           uint32_t* size);

// The file's size now (it may have been cut since the open) and the end its
// top-level boxes claim: the size at the open for a whole file, beyond it
// for a file that was already cut then (its last box reaches past its end),
// all bits set when the boxes claim no end (a last box of size 0, "to the
// end of the file"). Together with MP4GetSampleFileRange this tells a sample
// the file ends before (a missing tail) from one that a damaged table places
// outside the file. False for a handle not opened for reading.
bool MP4GetFileExtent(MP4FileHandle file, uint64_t* sizeNow, uint64_t* claimedEnd);

// ---------------------------------------------------------------- conversions

uint64_t MP4ConvertFromMovieDuration(MP4FileHandle file, MP4Duration duration, uint32_t timeScale);
uint64_t MP4ConvertFromTrackDuration(MP4FileHandle file, MP4TrackId track, MP4Duration duration,
                                     uint32_t timeScale);
uint64_t MP4ConvertFromTrackTimestamp(MP4FileHandle file, MP4TrackId track, MP4Timestamp timestamp,
                                      uint32_t timeScale);
MP4Timestamp MP4ConvertToTrackTimestamp(MP4FileHandle file, MP4TrackId track, uint64_t timestamp,
                                        uint32_t timeScale);

// -------------------------------------------------------------------- writing

bool MP4SetTimeScale(MP4FileHandle file, uint32_t timeScale);
bool MP4SetODProfileLevel(MP4FileHandle file, uint8_t value);
bool MP4SetSceneProfileLevel(MP4FileHandle file, uint8_t value);
bool MP4SetAudioProfileLevel(MP4FileHandle file, uint8_t value);
bool MP4SetGraphicsProfileLevel(MP4FileHandle file, uint8_t value);
bool MP4SetVideoProfileLevel(MP4FileHandle file, uint8_t value);
bool MP4SetSessionSdp(MP4FileHandle file, const char* sdp);

// Adds to `destination` a track set up like `source`'s track (handler,
// time scale, language, picture size, media header and every sample
// description byte for byte); no samples are copied. Answers the new id.
MP4TrackId MP4CloneTrack(MP4FileHandle source, MP4TrackId sourceTrack, MP4FileHandle destination,
                         MP4TrackId destinationHintTrackReferenceTrack = MP4_INVALID_TRACK_ID);
// A new AC-3 audio track with an "ac-3" sample entry and its dac3 box.
MP4TrackId MP4AddAC3AudioTrack(MP4FileHandle file, uint32_t samplingRate, uint8_t fscod, uint8_t bsid, uint8_t bsmod,
                               uint8_t acmod, uint8_t lfeon, uint8_t bitRateCode);
bool MP4DeleteTrack(MP4FileHandle file, MP4TrackId track);
bool MP4SetTrackTimeScale(MP4FileHandle file, MP4TrackId track, uint32_t timeScale);
// Replaces the decoder-specific configuration of the first sample entry's
// elementary stream descriptor; false when the entry has none.
bool MP4SetTrackESConfiguration(MP4FileHandle file, MP4TrackId track, const uint8_t* config, uint32_t configSize);
bool MP4SetTrackLanguage(MP4FileHandle file, MP4TrackId track, const char* code);
bool MP4SetTrackName(MP4FileHandle file, MP4TrackId track, const char* name);
// Integer names: "mdia.minf.stbl.stsd.*[0].channels". Float names:
// "tkhd.width", "tkhd.height".
bool MP4SetTrackIntegerProperty(MP4FileHandle file, MP4TrackId track, const char* name, int64_t value);
bool MP4SetTrackFloatProperty(MP4FileHandle file, MP4TrackId track, const char* name, float value);
// Replaces the payload of a box inside the first sample entry, named as
// for MP4GetTrackBytesProperty ("mdia.minf.stbl.stsd.avc1.avcC"); false when
// the entry is of another name or has no such box. "tkhd.matrix" replaces
// the track header's display matrix (36 bytes, as MP4GetTrackBytesProperty
// answers it).
bool MP4SetTrackBytesProperty(MP4FileHandle file, MP4TrackId track, const char* name, const uint8_t* value,
                              uint32_t valueSize);
// Boxes added to (or replaced in) the first visual sample entry.
bool MP4AddIPodUUID(MP4FileHandle file, MP4TrackId track);
bool MP4AddColr(MP4FileHandle file, MP4TrackId track, uint16_t primaries, uint16_t transfer, uint16_t matrix);
bool MP4AddPixelAspectRatio(MP4FileHandle file, MP4TrackId track, uint32_t hSpacing, uint32_t vSpacing);

// Gives the track one edit: `emptyDuration` movie units of nothing, then its
// media from `mediaTime` (track units) to the end of its last shown sample.
// Without this call the track has no edit list.
bool MP4SetTrackEdit(MP4FileHandle file, MP4TrackId track, uint64_t emptyDuration, uint64_t mediaTime);

// Ends the track's edit at `mediaEnd` (track units of the media's
// presentation, decode time plus composition offset): samples shown from
// there on are decoded but not shown. Needs MP4SetTrackEdit first.
bool MP4SetTrackEditEnd(MP4FileHandle file, MP4TrackId track, uint64_t mediaEnd);

// Appends one sample to the media data. duration and renderingOffset are in
// the track's time scale; the offset's low 32 bits are stored (signed when
// any offset of the track has bit 31 set). A sample that cannot be written
// answers false with errno the reason of the write that failed.
bool MP4WriteSample(MP4FileHandle file, MP4TrackId track, const uint8_t* bytes, uint32_t numBytes,
                    MP4Duration duration, MP4Duration renderingOffset = 0, bool isSyncSample = true);
