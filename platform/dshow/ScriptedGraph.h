#pragma once
// The scripted back end: an in-memory graph for tests. Filters are described
// by scripts (pins, media types, connections they refuse, a fault they raise,
// streams they select), registered in the filter registry like any built-in
// filter, and log what happens to them; the back end runs on a fake clock the
// test advances, ends the media when the position reaches the duration and
// reports that as EC_COMPLETE.

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

#include "platform/dshow/GraphControl.h"
#include "platform/dshow/GraphFilterBase.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphManager.h"

namespace orv {

// What a scripted filter raises when its script says so (stands for a fault
// inside an outside filter).
struct ScriptedFilterFault : std::runtime_error {
  ScriptedFilterFault() : std::runtime_error("scripted filter fault") {}
};

struct ScriptedPinSpec {
  QString name;
  PIN_DIRECTION dir = PINDIR_INPUT;
  MediaTypeList types;        // output: the types offered; input: the types taken (empty takes any)
  int refuseConnects = 0;     // input: refuse this many connection attempts first
  bool throwOnConnect = false;  // input: raise ScriptedFilterFault when a connection is offered
};

struct ScriptedStream {
  MediaTypeList type;  // one type
  QString name;
  uint32_t group = 0;
  bool enabled = false;
};

struct ScriptedFilterSpec {
  CLSID clsid = GUID_NULL;
  QString name;                   // registered name
  uint32_t merit = MERIT_DO_NOT_USE;
  std::vector<RegFilterMediaType> inputTypes;  // what the registry says the filter takes
  std::vector<ScriptedPinSpec> pins;           // present from creation
  std::vector<ScriptedPinSpec> outputsOnConnect;  // a splitter's streams, once its input is connected
  bool fileSource = false;        // offers IFileSourceFilter
  bool failCreate = false;        // the factory fails
  bool preferredInGraph = false;  // rendering tries it first once it is in a graph
  std::vector<ScriptedStream> streams;  // offers IAMStreamSelect when not empty
};

// Registers (or replaces) a scripted filter as a built-in filter.
void RegisterScriptedFilter(const ScriptedFilterSpec& spec);
void UnregisterScriptedFilter(const CLSID& clsid);

// The log of the scripted graph: one line per event, in order.
//   "create <registered name>", "add <graph name>", "remove <graph name>",
//   "connect <filter>.<pin> -> <filter>.<pin>" plus " refused" or " fault",
//   "run", "pause", "stop", "seek <ms>", "enable <stream>".
QStringList& ScriptedLog();

// Settings of the graphs made after InstallScriptedBackEnd.
struct ScriptedGraphSettings {
  int64_t duration = 100000000;  // 10 s in 100 ns units; 0 unknown
  uint32_t seekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                         AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
  bool failRun = false;
  int32_t videoWidth = 0;
  int32_t videoHeight = 0;
  int32_t aspectX = 0, aspectY = 0;  // the picture aspect the video asks for; 0 unknown
  double avgTimePerFrame = 0;        // seconds; 0 unknown
};

// Makes every new graph a scripted one with these settings (and registers
// File Source (Async.)).
void InstallScriptedBackEnd(const ScriptedGraphSettings& settings);
ScriptedGraphSettings& ScriptedSettings();

// Moves the fake clock shared by every scripted graph on, in milliseconds; running graphs advance and report EC_COMPLETE at their end.
void AdvanceScriptedClock(int64_t ms);
// How many scripted graphs and filters exist now (for leak checks).
int LiveScriptedGraphs();
int LiveScriptedFilters();

}  // namespace orv
