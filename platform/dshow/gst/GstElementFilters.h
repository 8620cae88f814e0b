#pragma once
// GStreamer demuxers and decoders as entries of the filter registry, so that
// the per-format filter choice can offer them beside the program's own
// splitter and decoders. Each entry's class id is a name-based UUID of the
// element name, so a stored choice names the same element after a restart;
// its module file is the plugin file that holds the element.
//
// Making an entry gives a filter of the GStreamer back end that runs the
// element: a demuxer as a splitter, a decoder element as a decoder.

#include <QString>
#include <QStringList>
#include <vector>

#include "platform/Com.h"

namespace orv {

// The class id that stands for a GStreamer element name.
CLSID GstElementClsid(const QString& elementName);

// Registers the demuxers and decoders of the known table that the GStreamer
// installation holds. Initialises GStreamer when needed; registering again
// replaces the entries. Answers how many were registered.
int RegisterGstElementFilters();

// The element names of the known table (present or not), in table order.
QStringList KnownGstElementNames();

// The description strings of the GStreamer plugin whose file is `path`
// (compared by device and inode). False when no plugin of the registry has
// that file.
struct GstPluginStrings {
  QString version, description, package, origin, license, source, fileName;
};
bool ReadGstPluginStrings(const QString& path, GstPluginStrings* out);

// The element's properties with their default values, for a read-only page:
// name, value type, value as text, and the property's own description.
struct GstElementProperty {
  QString name, type, value, blurb;
};
bool ListGstElementProperties(const QString& elementName, std::vector<GstElementProperty>* out);

// The element name of a registry class id made by GstElementClsid; empty when
// the class id stands for no element of the table.
QString GstElementOfClsid(const CLSID& clsid);

}  // namespace orv
