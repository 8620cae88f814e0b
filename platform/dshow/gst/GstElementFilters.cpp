/*
 * Offers a fixed table of GStreamer elements as filters and reads details of plugins and elements
 * for display. An element's class id is computed from its name, so the table alone is enough to go
 * from name to id and back. Registration walks the table, skips what the installed GStreamer
 * lacks, and leaves a creation function with the registry that builds the filter when asked.
 * Whatever calls GStreamer passes through EnsureGst first, because the library is loaded at run
 * time.
 */
#include "platform/dshow/gst/GstElementFilters.h"

#include <gst/gst.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/gstlazy/GstLazy.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

// The namespace of every element class id (a fixed random UUID of our own).
const QUuid kElementNamespace(QStringLiteral("{6b2f1d0e-4c7a-4f3b-9e21-8d5a3c7f0b19}"));

// One row per element. The element name is both what the factory is looked up by and what the
// class id is computed from, so changing it changes the id.
struct ElementEntry {
  const char* element;
  const char* major;     // GUID text
  const char* subtypes;  // GUID texts separated by blanks
};

constexpr char kStream[] = "{E436EB83-524F-11CE-9F53-0020AF0BA770}";
constexpr char kVideo[] = "{73646976-0000-0010-8000-00AA00389B71}";
constexpr char kAudio[] = "{73647561-0000-0010-8000-00AA00389B71}";

// Demuxers take the container's stream subtype; decoders the subtype that the
// candidate list of their codec family asks for.
const ElementEntry kElements[] = {
    {"avidemux", kStream, "{E436EB88-524F-11CE-9F53-0020AF0BA770}"},
    {"mpegpsdemux", kStream, "{E436EB84-524F-11CE-9F53-0020AF0BA770} {E06D8022-DB46-11CF-B4D1-00805F6CBBEA}"},
    {"tsdemux", kStream, "{E06D8023-DB46-11CF-B4D1-00805F6CBBEA}"},
    {"qtdemux", kStream, "{08E22ADA-B715-45ED-9D20-7B87750301D4}"},
    {"matroskademux", kStream, "{4CAB9818-1989-4A5F-8474-2D1F66B420F2} {1AC0BEBD-4D2B-45AD-BCEB-F2C41C5E3788}"},
    {"asfdemux", kStream, "{3DB80F90-9412-11D1-ADED-0000F8754B99}"},
    {"flvdemux", kStream, "{F2FAC0F1-3852-4670-AAC0-9051D400AC54}"},
    {"rmdemux", kStream, "{57428EC6-C2B2-44A2-AA9C-28F0B6A5C48E}"},
    {"oggdemux", kStream, "{D2855FA9-61A7-4DB0-B979-71F297C17A04}"},
    {"libde265dec", kVideo, "{43564548-0000-0010-8000-00AA00389B71}"},
    {"openh264dec", kVideo, "{31435641-0000-0010-8000-00AA00389B71}"},
    {"vp9dec", kVideo, "{30395056-0000-0010-8000-00AA00389B71}"},
    {"mpeg2dec", kVideo, "{E436EB81-524F-11CE-9F53-0020AF0BA770} {E06D8026-DB46-11CF-B4D1-00805F6CBBEA}"},
    {"jpegdec", kVideo, "{47504A4D-0000-0010-8000-00AA00389B71}"},
    {"a52dec", kAudio, "{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}"},
    {"dtsdec", kAudio, "{E06D8033-DB46-11CF-B4D1-00805F6CBBEA}"},
    {"mpg123audiodec", kAudio, "{00000055-0000-0010-8000-00AA00389B71} {00000050-0000-0010-8000-00AA00389B71}"},
    {"faad", kAudio, "{000000FF-0000-0010-8000-00AA00389B71}"},
    {"dvdlpcmdec", kAudio, "{E06D8032-DB46-11CF-B4D1-00805F6CBBEA}"},
    {"vorbisdec", kAudio, "{8D2FD10B-5841-4A6B-8905-588FEC1ADED9}"},
    {"opusdec", kAudio, "{5355504F-0000-0010-8000-00AA00389B71}"},
    {"flacdec", kAudio, "{1541C5C0-CDDF-477D-BC0A-86F8AE7F8354}"},
};

// A failed parse is not reported, so the texts in the table must be well-formed GUIDs.
GUID ParseGuid(const char* text) {
  GUID g{};
  GuidFromString(text, &g);
  return g;
}

// Loading comes before any other GStreamer call, even the question whether it is initialized.
// gst_init_check reports a failure where gst_init would end the process, so callers can carry on
// without GStreamer.
bool EnsureGst() {
  if (!LoadGStreamer()) return false;
  if (gst_is_initialized()) return true;
  GError* err = nullptr;
  const bool ok = gst_init_check(nullptr, nullptr, &err);
  if (err) g_error_free(err);
  return ok;
}

// The file name belongs to the plugin, so it is copied before the reference is dropped. The answer
// is empty for a factory without a plugin or a plugin without a file.
QString PluginFileOf(GstElementFactory* factory) {
  QString file;
  GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory));
  if (plugin) {
    if (const gchar* f = gst_plugin_get_filename(plugin)) file = orv::PathFromNative(f);
    gst_object_unref(plugin);
  }
  return file;
}

// Compares device and inode, so two spellings of a path or a symbolic link count as the same file.
// If either file cannot be examined, the answer is false.
bool SameFile(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  return stat(orv::NativePath(a).constData(), &sa) == 0 && stat(orv::NativePath(b).constData(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString ValueText(const GValue* v) {
  // Strings are taken as they are, since serializing would add quotes and escapes to some of them.
  // Types GStreamer cannot serialize fall back to GLib's description.
  if (G_VALUE_HOLDS_STRING(v)) return QString::fromUtf8(g_value_get_string(v));
  gchar* s = gst_value_serialize(v);
  if (!s) s = g_strdup_value_contents(v);
  QString text = s ? QString::fromUtf8(s) : QString();
  g_free(s);
  return text;
}

}  // namespace

// A version 5 UUID is a hash of namespace and name, so the id is the same in every run: vp9dec
// always hashes the text gstreamer-element:vp9dec. Changing the namespace or the prefix would
// change every id.
CLSID GstElementClsid(const QString& elementName) {
  const QUuid u = QUuid::createUuidV5(kElementNamespace, QStringLiteral("gstreamer-element:") + elementName);
  CLSID c{};
  GuidFromString(u.toString(QUuid::WithBraces).toUpper().toStdString(), &c);
  return c;
}

// Lists the whole table in its order, whether or not the elements are installed, and does not need
// GStreamer.
QStringList KnownGstElementNames() {
  QStringList names;
  for (const ElementEntry& e : kElements) names << QString::fromLatin1(e.element);
  return names;
}

// The hash cannot be turned back, so the id of each known name is computed and compared. An id
// from outside the table gives an empty string.
QString GstElementOfClsid(const CLSID& clsid) {
  for (const ElementEntry& e : kElements)
    if (GstElementClsid(QString::fromLatin1(e.element)) == clsid) return QString::fromLatin1(e.element);
  return {};
}

// Answers how many elements were registered: 0 when GStreamer cannot be started, and fewer than
// the table holds when plugins are missing.
int RegisterGstElementFilters() {
  if (!EnsureGst()) return 0;
  int count = 0;
  for (const ElementEntry& e : kElements) {
    GstElementFactory* factory = gst_element_factory_find(e.element);
    if (!factory) continue;
    FilterRegistration reg;
    reg.clsid = GstElementClsid(QString::fromLatin1(e.element));
    const gchar* longName = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME);
    // The two-argument form of arg fills both places at once, so a percent sign in the long name
    // is not taken for a place marker. Without a long name the element name appears twice, as in
    // faad (faad).
    reg.name = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(longName ? longName : e.element),
                                             QString::fromLatin1(e.element));
    // Below the program's own filters, so the automatic graph building never
    // prefers an element entry.
    reg.merit = MERIT_UNLIKELY;
    RegFilterPin in;
    in.name = QStringLiteral("Input");
    const GUID major = ParseGuid(e.major);
    // Each subtype is paired with the row's one major type: mpegpsdemux lists two, so its input
    // pin gets two media types.
    for (const QString& sub : QString::fromLatin1(e.subtypes).split(QLatin1Char(' '), Qt::SkipEmptyParts))
      in.types.push_back(RegFilterMediaType{major, ParseGuid(sub.toLatin1().constData())});
    reg.pins.push_back(in);
    RegFilterPin out;
    out.name = QStringLiteral("Output");
    out.direction = PINDIR_OUTPUT;
    reg.pins.push_back(out);
    // The major type alone decides the role, and whatever is neither stream nor video counts as
    // audio; a row with a new major type needs its own case here.
    const GstElementRole role = major == ParseGuid(kStream)  ? GstElementRole::Splitter
                                : major == ParseGuid(kVideo) ? GstElementRole::VideoDecoder
                                                             : GstElementRole::AudioDecoder;
    // The creation function runs after this loop has moved on, so it captures copies of the id,
    // name and role rather than the row or reg.
    const QString element = QString::fromLatin1(e.element);
    const CLSID clsid = reg.clsid;
    RegisterBuiltInFilter(reg, PluginFileOf(factory), [clsid, element, role](IBaseFilter** f) -> HRESULT {
      if (!f) return E_POINTER;
      *f = CreateGstElementFilter(clsid, element, role);
      return *f ? S_OK : E_FAIL;
    });
    // Gives back the reference from gst_element_factory_find; the creation function does not use
    // the factory.
    gst_object_unref(factory);
    ++count;
  }
  return count;
}

// Looks for the file among the plugins in GStreamer's registry instead of loading it. When no
// plugin matches, the answer is false and out stays as it was.
bool ReadGstPluginStrings(const QString& path, GstPluginStrings* out) {
  if (!out || path.isEmpty() || !QFileInfo(path).isFile() || !EnsureGst()) return false;
  bool found = false;
  GList* plugins = gst_registry_get_plugin_list(gst_registry_get());
  for (GList* l = plugins; l && !found; l = l->next) {
    GstPlugin* p = GST_PLUGIN(l->data);
    const gchar* file = gst_plugin_get_filename(p);
    // A plugin without a file name, such as one built into a program, cannot match and is passed
    // over.
    if (!file || !SameFile(orv::PathFromNative(file), path)) continue;
    // Turns a string the plugin does not state into an empty one.
    auto text = [](const gchar* s) { return s ? QString::fromUtf8(s) : QString(); };
    out->version = text(gst_plugin_get_version(p));
    out->description = text(gst_plugin_get_description(p));
    out->package = text(gst_plugin_get_package(p));
    out->origin = text(gst_plugin_get_origin(p));
    out->license = text(gst_plugin_get_license(p));
    out->source = text(gst_plugin_get_source(p));
    out->fileName = QFileInfo(orv::PathFromNative(file)).fileName();
    found = true;
  }
  // Frees the list together with its plugin references. A match ends the loop through found
  // instead of returning, so this is always reached.
  gst_plugin_list_free(plugins);
  return found;
}

// Reads the values from an element made just for this and never started, so they are those of a
// fresh element. Entries are appended to out; what it held before stays.
bool ListGstElementProperties(const QString& elementName, std::vector<GstElementProperty>* out) {
  if (!out || elementName.isEmpty() || !EnsureGst()) return false;
  GstElement* element = gst_element_factory_make(elementName.toUtf8().constData(), nullptr);
  if (!element) return false;
  // A new element has a floating reference; sinking it makes the unref at the end release the
  // element.
  gst_object_ref_sink(element);
  guint n = 0;
  GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &n);
  for (guint i = 0; i < n; ++i) {
    GParamSpec* spec = specs[i];
    // The object's own name and parent are bookkeeping, not settings.
    if (!(spec->flags & G_PARAM_READABLE) || spec->owner_type == GST_TYPE_OBJECT) continue;
    GstElementProperty p;
    p.name = QString::fromUtf8(g_param_spec_get_name(spec));
    p.type = QString::fromUtf8(g_type_name(G_PARAM_SPEC_VALUE_TYPE(spec)));
    GValue v = G_VALUE_INIT;
    // The value is given the property's own type, so it is read without conversion.
    g_value_init(&v, G_PARAM_SPEC_VALUE_TYPE(spec));
    g_object_get_property(G_OBJECT(element), g_param_spec_get_name(spec), &v);
    p.value = ValueText(&v);
    g_value_unset(&v);
    const gchar* blurb = g_param_spec_get_blurb(spec);
    p.blurb = blurb ? QString::fromUtf8(blurb) : QString();
    out->push_back(p);
  }
  // Only the array is ours to free; the specs in it belong to the class.
  g_free(specs);
  gst_object_unref(element);
  return true;
}

}  // namespace orv
