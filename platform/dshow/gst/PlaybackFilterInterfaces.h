#pragma once
// Interfaces of this back end's filters that the player reaches with
// QueryInterface: the statistics of the video renderer, which the fast-rate
// control reads, and the configuration of the audio tempo filter, which keeps
// the pitch of sound played at another rate. Header only: a player that runs
// on another back end simply never obtains them.

#include <cstdint>

#include "platform/Com.h"
#include "platform/dshow/DShowInterfaces.h"

namespace orv {

// {19ED0893-07CF-4E61-BC4B-072DABE5A808}
inline constexpr IID IID_IKestPresenterStats{0x19ED0893, 0x07CF, 0x4E61, {0xBC, 0x4B, 0x07, 0x2D, 0xAB, 0xE5, 0xA8, 0x08}};

// The renderer's statistics since the previous GetStats (or since the last
// PrepareSeek). What the five values mean is defined in one place, the video
// renderer of the GStreamer back end, from its own counters:
//   s1  wall-clock milliseconds the interval lasted
//   s2  stream milliseconds the pictures drawn in it cover (s2 / s1 is the
//       rate achieved)
//   s3  how late the last picture drawn came, in milliseconds
//   s4  pictures dropped because they came too late
//   s5  pictures drawn late (after their time, but not dropped); many of them
//       mean the pictures came in bursts and s2 / s1 overstates the rate
class IKestPresenterStats : public IUnknown {
 public:
  // A seek follows: the next interval starts after it.
  virtual HRESULT PrepareSeek() = 0;
  // S_OK when the five values are valid.
  virtual HRESULT GetStats(int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4, int32_t* s5) = 0;
};

// {2708A1BB-3306-4C6F-954C-742FB09342E9}
inline constexpr IID IID_IKestAudioConfig{0x2708A1BB, 0x3306, 0x4C6F, {0x95, 0x4C, 0x74, 0x2F, 0xB0, 0x93, 0x42, 0xE9}};
// The audio tempo filter's class id in the filter registry.
// {2708A1BA-3306-4C6F-954C-742FB09342E9}
inline constexpr CLSID CLSID_KestAudioFilter{0x2708A1BA, 0x3306, 0x4C6F, {0x95, 0x4C, 0x74, 0x2F, 0xB0, 0x93, 0x42, 0xE9}};

// Configuration of the audio tempo filter (first, second and fourth methods
// are not used by the player).
class IKestAudioConfig : public IUnknown {
 public:
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT IsActive() = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Refresh() = 0;
};

// {2708A1BC-3306-4C6F-954C-742FB09342E9}
inline constexpr IID IID_IKestSplitterStreams{0x2708A1BC, 0x3306, 0x4C6F, {0x95, 0x4C, 0x74, 0x2F, 0xB0, 0x93, 0x42, 0xE9}};

// What our splitter could not offer: the picture and sound streams of the
// open file that got no pin because no decoder here takes them.
class IKestSplitterStreams : public IUnknown {
 public:
  // One line per stream ("#1 audio (cook)"), separated by line feeds, as a
  // task-memory string the caller frees; S_FALSE and null when there is none.
  virtual HRESULT GetUnplayableStreams(char16_t** text) = 0;
  // The stream an output pin carries now, named as above ("#1 audio (alac)"),
  // as a task-memory string; S_FALSE and null for a pin not of this splitter.
  virtual HRESULT GetPinStream(IPin* pin, char16_t** text) = 0;
};

}  // namespace orv
