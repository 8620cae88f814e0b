// The GStreamer and GObject functions the program calls, each defined here as
// a forwarder to the real function. The first call of any of them loads
// libgobject, libgstreamer, libgstaudio, libgstvideo and libgstapp (their
// dependencies come with them) and looks every function up in the library
// that defines it; each forwarder then calls through its pointer. libglib is
// not among them: the Qt libraries need it at start anyway, so its functions
// stay bound directly.
//
// The definitions repeat the headers' signatures, so a signature that does
// not match its declaration fails to compile. They are hidden: the program
// never exports them, so the plugins GStreamer loads bind to the real
// functions, never to these.

#include "platform/gstlazy/GstLazy.h"

#include "platform/LazyLibraries.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <gst/app/app.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>

// X(library, return type, name, parameters, arguments): one entry per
// function; the library is the one that defines it.
#define ORV_GST_FUNCTIONS(X)                                                                                           \
  X(LibGObject, GParamSpec*, g_object_class_find_property,                                                             \
    (GObjectClass* oclass, const gchar* property_name), (oclass, property_name))                                       \
  X(LibGObject, GParamSpec**, g_object_class_list_properties,                                                          \
    (GObjectClass* oclass, guint* n_properties), (oclass, n_properties))                                               \
  X(LibGObject, gpointer, g_object_get_data, (GObject* object, const gchar* key), (object, key))                       \
  X(LibGObject, void, g_object_get_property,                                                                           \
    (GObject* object, const gchar* property_name, GValue* value), (object, property_name, value))                      \
  X(LibGObject, gpointer, g_object_get_qdata, (GObject* object, GQuark quark), (object, quark))                        \
  X(LibGObject, void, g_object_set_data, (GObject* object, const gchar* key, gpointer data), (object, key, data))      \
  X(LibGObject, void, g_object_set_qdata_full,                                                                         \
    (GObject* object, GQuark quark, gpointer data, GDestroyNotify destroy), (object, quark, data, destroy))            \
  X(LibGObject, const gchar*, g_param_spec_get_blurb, (GParamSpec* pspec), (pspec))                                    \
  X(LibGObject, const gchar*, g_param_spec_get_name, (GParamSpec* pspec), (pspec))                                     \
  X(LibGObject, gulong, g_signal_connect_data,                                                                         \
    (gpointer instance, const gchar* detailed_signal, GCallback c_handler, gpointer data, GClosureNotify destroy_data, \
     GConnectFlags connect_flags),                                                                                     \
    (instance, detailed_signal, c_handler, data, destroy_data, connect_flags))                                         \
  X(LibGObject, guint, g_signal_handlers_disconnect_matched,                                                           \
    (gpointer instance, GSignalMatchType mask, guint signal_id, GQuark detail, GClosure* closure, gpointer func,       \
     gpointer data),                                                                                                   \
    (instance, mask, signal_id, detail, closure, func, data))                                                          \
  X(LibGObject, gchar*, g_strdup_value_contents, (const GValue* value), (value))                                       \
  X(LibGObject, GTypeClass*, g_type_check_class_cast, (GTypeClass* g_class, GType is_a_type), (g_class, is_a_type))    \
  X(LibGObject, GTypeInstance*, g_type_check_instance_cast,                                                            \
    (GTypeInstance* instance, GType iface_type), (instance, iface_type))                                               \
  X(LibGObject, gboolean, g_type_check_instance_is_a,                                                                  \
    (GTypeInstance* instance, GType iface_type), (instance, iface_type))                                               \
  X(LibGObject, gboolean, g_type_check_value_holds, (const GValue* value, GType type), (value, type))                  \
  X(LibGObject, void, g_type_class_adjust_private_offset,                                                              \
    (gpointer g_class, gint* private_size_or_offset), (g_class, private_size_or_offset))                               \
  X(LibGObject, gpointer, g_type_class_peek_parent, (gpointer g_class), (g_class))                                     \
  X(LibGObject, const gchar*, g_type_name, (GType type), (type))                                                       \
  X(LibGObject, GType, g_type_register_static_simple,                                                                  \
    (GType parent_type, const gchar* type_name, guint class_size, GClassInitFunc class_init, guint instance_size,      \
     GInstanceInitFunc instance_init, GTypeFlags flags),                                                               \
    (parent_type, type_name, class_size, class_init, instance_size, instance_init, flags))                             \
  X(LibGObject, gpointer, g_value_get_object, (const GValue* value), (value))                                          \
  X(LibGObject, const gchar*, g_value_get_string, (const GValue* value), (value))                                      \
  X(LibGObject, GValue*, g_value_init, (GValue* value, GType g_type), (value, g_type))                                 \
  X(LibGObject, GValue*, g_value_reset, (GValue* value), (value))                                                      \
  X(LibGObject, void, g_value_set_boxed, (GValue* value, gconstpointer v_boxed), (value, v_boxed))                     \
  X(LibGObject, void, g_value_set_int, (GValue* value, gint v_int), (value, v_int))                                    \
  X(LibGObject, void, g_value_unset, (GValue* value), (value))                                                         \
  X(LibGst, GstIterator*, gst_element_iterate_sink_pads, (GstElement* element), (element))                             \
  X(LibGst, GstIterator*, gst_element_iterate_src_pads, (GstElement* element), (element))                              \
  X(LibGst, GstBuffer*, gst_buffer_new_wrapped_full,                                                                   \
    (GstMemoryFlags flags, gpointer data, gsize maxsize, gsize offset, gsize size, gpointer user_data,                 \
     GDestroyNotify notify),                                                                                           \
    (flags, data, maxsize, offset, size, user_data, notify))                                                           \
  X(LibGst, GstCaps*, gst_caps_from_string, (const gchar* string), (string))                                           \
  X(LibGst, guint64, gst_util_uint64_scale_int, (guint64 val, gint num, gint denom), (val, num, denom))                \
  X(LibGst, void, gst_allocation_params_init, (GstAllocationParams* params), (params))                                 \
  X(LibGst, GstMemory*, gst_allocator_alloc,                                                                           \
    (GstAllocator* allocator, gsize size, GstAllocationParams* params), (allocator, size, params))                     \
  X(LibGst, GstAllocator*, gst_allocator_find, (const gchar* name), (name))                                            \
  X(LibGst, GType, gst_allocator_get_type, (void), ())                                                                 \
  X(LibGst, void, gst_allocator_set_default, (GstAllocator* allocator), (allocator))                                   \
  X(LibApp, GType, gst_app_sink_get_type, (void), ())                                                                  \
  X(LibApp, GstSample*, gst_app_sink_pull_preroll, (GstAppSink* appsink), (appsink))                                   \
  X(LibApp, GstSample*, gst_app_sink_pull_sample, (GstAppSink* appsink), (appsink))                                    \
  X(LibApp, void, gst_app_sink_set_callbacks,                                                                          \
    (GstAppSink* appsink, GstAppSinkCallbacks* callbacks, gpointer user_data, GDestroyNotify notify),                  \
    (appsink, callbacks, user_data, notify))                                                                           \
  X(LibApp, GstFlowReturn, gst_app_src_end_of_stream, (GstAppSrc* appsrc), (appsrc))                                   \
  X(LibApp, GstCaps*, gst_app_src_get_caps, (GstAppSrc* appsrc), (appsrc))                                             \
  X(LibApp, guint64, gst_app_src_get_current_level_bytes, (GstAppSrc* appsrc), (appsrc))                               \
  X(LibApp, guint64, gst_app_src_get_max_bytes, (GstAppSrc* appsrc), (appsrc))                                         \
  X(LibApp, GType, gst_app_src_get_type, (void), ())                                                                   \
  X(LibApp, GstFlowReturn, gst_app_src_push_buffer, (GstAppSrc* appsrc, GstBuffer* buffer), (appsrc, buffer))          \
  X(LibApp, void, gst_app_src_set_callbacks,                                                                           \
    (GstAppSrc* appsrc, GstAppSrcCallbacks* callbacks, gpointer user_data, GDestroyNotify notify),                     \
    (appsrc, callbacks, user_data, notify))                                                                            \
  X(LibApp, void, gst_app_src_set_caps, (GstAppSrc* appsrc, const GstCaps* caps), (appsrc, caps))                      \
  X(LibApp, void, gst_app_src_set_duration, (GstAppSrc* appsrc, GstClockTime duration), (appsrc, duration))            \
  X(LibAudio, guint64, gst_audio_channel_get_fallback_mask, (gint channels), (channels))                               \
  X(LibGst, gboolean, gst_bin_add, (GstBin* bin, GstElement* element), (bin, element))                                 \
  X(LibGst, GstElement*, gst_bin_get_by_name, (GstBin* bin, const gchar* name), (bin, name))                           \
  X(LibGst, GType, gst_bin_get_type, (void), ())                                                                       \
  X(LibGst, GstIterator*, gst_bin_iterate_recurse, (GstBin* bin), (bin))                                               \
  X(LibGst, GstElement*, gst_bin_new, (const gchar* name), (name))                                                     \
  X(LibGst, gboolean, gst_bin_remove, (GstBin* bin, GstElement* element), (bin, element))                              \
  X(LibGst, GType, gst_bitmask_get_type, (void), ())                                                                   \
  X(LibGst, GType, gst_buffer_get_type, (void), ())                                                                    \
  X(LibGst, gboolean, gst_buffer_map, (GstBuffer* buffer, GstMapInfo* info, GstMapFlags flags), (buffer, info, flags)) \
  X(LibGst, GstBuffer*, gst_buffer_new_allocate,                                                                       \
    (GstAllocator* allocator, gsize size, GstAllocationParams* params), (allocator, size, params))                     \
  X(LibGst, GstBuffer*, gst_buffer_new_memdup, (gconstpointer data, gsize size), (data, size))                         \
  X(LibGst, void, gst_buffer_unmap, (GstBuffer* buffer, GstMapInfo* info), (buffer, info))                             \
  X(LibGst, void, gst_bus_set_sync_handler,                                                                            \
    (GstBus* bus, GstBusSyncHandler func, gpointer user_data, GDestroyNotify notify), (bus, func, user_data, notify))  \
  X(LibGst, gboolean, gst_caps_can_intersect, (const GstCaps* caps1, const GstCaps* caps2), (caps1, caps2))            \
  X(LibGst, guint, gst_caps_get_size, (const GstCaps* caps), (caps))                                                   \
  X(LibGst, GstStructure*, gst_caps_get_structure, (const GstCaps* caps, guint index), (caps, index))                  \
  X(LibGst, GstCaps*, gst_caps_intersect_full,                                                                         \
    (GstCaps* caps1, GstCaps* caps2, GstCapsIntersectMode mode), (caps1, caps2, mode))                                 \
  X(LibGst, GstCaps*, gst_caps_new_empty_simple, (const char* media_type), (media_type))                               \
  X(LibGst, void, gst_caps_set_value, (GstCaps* caps, const char* field, const GValue* value), (caps, field, value))   \
  X(LibGst, GstClockTime, gst_clock_get_time, (GstClock* clock), (clock))                                              \
  X(LibGst, GstElement*, gst_device_create_element, (GstDevice* device, const gchar* name), (device, name))            \
  X(LibGst, gchar*, gst_device_get_display_name, (GstDevice* device), (device))                                        \
  X(LibGst, GType, gst_device_get_type, (void), ())                                                                    \
  X(LibGst, guint, gst_device_monitor_add_filter,                                                                      \
    (GstDeviceMonitor* monitor, const gchar* classes, GstCaps* caps), (monitor, classes, caps))                        \
  X(LibGst, GList*, gst_device_monitor_get_devices, (GstDeviceMonitor* monitor), (monitor))                            \
  X(LibGst, GstDeviceMonitor*, gst_device_monitor_new, (void), ())                                                     \
  X(LibGst, gboolean, gst_device_monitor_start, (GstDeviceMonitor* monitor), (monitor))                                \
  X(LibGst, void, gst_device_monitor_stop, (GstDeviceMonitor* monitor), (monitor))                                     \
  X(LibGst, gboolean, gst_element_add_pad, (GstElement* element, GstPad* pad), (element, pad))                         \
  X(LibGst, void, gst_element_class_add_static_pad_template,                                                           \
    (GstElementClass* klass, GstStaticPadTemplate* static_templ), (klass, static_templ))                               \
  X(LibGst, void, gst_element_class_set_static_metadata,                                                               \
    (GstElementClass* klass, const gchar* longname, const gchar* classification, const gchar* description,             \
     const gchar* author),                                                                                             \
    (klass, longname, classification, description, author))                                                            \
  X(LibGst, GstStateChangeReturn, gst_element_continue_state,                                                          \
    (GstElement* element, GstStateChangeReturn ret), (element, ret))                                                   \
  X(LibGst, gboolean, gst_element_factory_can_sink_all_caps,                                                           \
    (GstElementFactory* factory, const GstCaps* caps), (factory, caps))                                                \
  X(LibGst, gboolean, gst_element_factory_can_src_any_caps,                                                            \
    (GstElementFactory* factory, const GstCaps* caps), (factory, caps))                                                \
  X(LibGst, GstElement*, gst_element_factory_create, (GstElementFactory* factory, const gchar* name), (factory, name)) \
  X(LibGst, GstElementFactory*, gst_element_factory_find, (const gchar* name), (name))                                 \
  X(LibGst, const gchar*, gst_element_factory_get_metadata,                                                            \
    (GstElementFactory* factory, const gchar* key), (factory, key))                                                    \
  X(LibGst, const GList*, gst_element_factory_get_static_pad_templates, (GstElementFactory* factory), (factory))       \
  X(LibGst, GType, gst_element_factory_get_type, (void), ())                                                           \
  X(LibGst, GList*, gst_element_factory_list_get_elements,                                                             \
    (GstElementFactoryListType type, GstRank minrank), (type, minrank))                                                \
  X(LibGst, GstElement*, gst_element_factory_make, (const gchar* factoryname, const gchar* name), (factoryname, name)) \
  X(LibGst, GstClockTime, gst_element_get_base_time, (GstElement* element), (element))                                 \
  X(LibGst, GstClock*, gst_element_get_clock, (GstElement* element), (element))                                        \
  X(LibGst, GstElementFactory*, gst_element_get_factory, (GstElement* element), (element))                             \
  X(LibGst, GstStateChangeReturn, gst_element_get_state,                                                               \
    (GstElement* element, GstState* state, GstState* pending, GstClockTime timeout),                                   \
    (element, state, pending, timeout))                                                                                \
  X(LibGst, GstPad*, gst_element_get_static_pad, (GstElement* element, const gchar* name), (element, name))            \
  X(LibGst, GType, gst_element_get_type, (void), ())                                                                   \
  X(LibGst, gboolean, gst_element_link, (GstElement* src, GstElement* dest), (src, dest))                              \
  X(LibGst, gboolean, gst_element_link_pads,                                                                           \
    (GstElement* src, const gchar* srcpadname, GstElement* dest, const gchar* destpadname),                            \
    (src, srcpadname, dest, destpadname))                                                                              \
  X(LibGst, gboolean, gst_element_query_duration,                                                                      \
    (GstElement* element, GstFormat format, gint64* duration), (element, format, duration))                            \
  X(LibGst, gboolean, gst_element_query_position,                                                                      \
    (GstElement* element, GstFormat format, gint64* cur), (element, format, cur))                                      \
  X(LibGst, gboolean, gst_element_seek,                                                                                \
    (GstElement* element, gdouble rate, GstFormat format, GstSeekFlags flags, GstSeekType start_type, gint64 start,    \
     GstSeekType stop_type, gint64 stop),                                                                              \
    (element, rate, format, flags, start_type, start, stop_type, stop))                                                \
  X(LibGst, gboolean, gst_element_send_event, (GstElement* element, GstEvent* event), (element, event))                \
  X(LibGst, gboolean, gst_element_set_locked_state, (GstElement* element, gboolean locked_state),                    \
    (element, locked_state))                                                                                           \
  X(LibGst, GstStateChangeReturn, gst_element_set_state, (GstElement* element, GstState state), (element, state))      \
  X(LibGst, gboolean, gst_element_sync_state_with_parent, (GstElement* element), (element))                            \
  X(LibGst, GstEvent*, gst_event_new_caps, (GstCaps* caps), (caps))                                                    \
  X(LibGst, GstEvent*, gst_event_new_gap, (GstClockTime timestamp, GstClockTime duration), (timestamp, duration))      \
  X(LibGst, void, gst_event_parse_caps, (GstEvent* event, GstCaps* * caps), (event, caps))                             \
  X(LibGst, void, gst_event_parse_segment, (GstEvent* event, const GstSegment* * segment), (event, segment))           \
  X(LibGst, const gchar*, gst_flow_get_name, (GstFlowReturn ret), (ret))                                               \
  X(LibGst, GType, gst_fraction_get_type, (void), ())                                                                  \
  X(LibGst, GType, gst_fraction_range_get_type, (void), ())                                                            \
  X(LibGst, GstPad*, gst_ghost_pad_get_target, (GstGhostPad* gpad), (gpad))                                            \
  X(LibGst, GType, gst_ghost_pad_get_type, (void), ())                                                                 \
  X(LibGst, GstPad*, gst_ghost_pad_new, (const gchar* name, GstPad* target), (name, target))                           \
  X(LibGst, GstPad*, gst_ghost_pad_new_no_target, (const gchar* name, GstPadDirection dir), (name, dir))               \
  X(LibGst, gboolean, gst_ghost_pad_set_target, (GstGhostPad* gpad, GstPad* newtarget), (gpad, newtarget))             \
  X(LibGst, gboolean, gst_init_check, (int* argc, char* * argv[], GError* * error), (argc, argv, error))               \
  X(LibGst, gboolean, gst_is_initialized, (void), ())                                                                  \
  X(LibGst, void, gst_iterator_free, (GstIterator* it), (it))                                                          \
  X(LibGst, GstIteratorResult, gst_iterator_next, (GstIterator* it, GValue* elem), (it, elem))                         \
  X(LibGst, void, gst_memory_init,                                                                                     \
    (GstMemory* mem, GstMemoryFlags flags, GstAllocator* allocator, GstMemory* parent, gsize maxsize, gsize align,     \
     gsize offset, gsize size),                                                                                        \
    (mem, flags, allocator, parent, maxsize, align, offset, size))                                                     \
  X(LibGst, gboolean, gst_memory_map, (GstMemory* mem, GstMapInfo* info, GstMapFlags flags), (mem, info, flags))       \
  X(LibGst, void, gst_memory_unmap, (GstMemory* mem, GstMapInfo* info), (mem, info))                                   \
  X(LibGst, void, gst_message_parse_error,                                                                             \
    (GstMessage* message, GError* * gerror, gchar* * debug), (message, gerror, debug))                                 \
  X(LibGst, void, gst_message_parse_error_details,                                                                     \
    (GstMessage* message, const GstStructure* * structure), (message, structure))                                      \
  X(LibGst, void, gst_message_parse_state_changed,                                                                     \
    (GstMessage* message, GstState* oldstate, GstState* newstate, GstState* pending),                                  \
    (message, oldstate, newstate, pending))                                                                            \
  X(LibGst, GstMiniObject*, gst_mini_object_copy, (const GstMiniObject* mini_object), (mini_object))                   \
  X(LibGst, gpointer, gst_mini_object_get_qdata, (GstMiniObject* object, GQuark quark), (object, quark))               \
  X(LibGst, GstMiniObject*, gst_mini_object_ref, (GstMiniObject* mini_object), (mini_object))                          \
  X(LibGst, void, gst_mini_object_set_qdata,                                                                           \
    (GstMiniObject* object, GQuark quark, gpointer data, GDestroyNotify destroy), (object, quark, data, destroy))      \
  X(LibGst, void, gst_mini_object_unref, (GstMiniObject* mini_object), (mini_object))                                  \
  X(LibGst, GstObject*, gst_object_get_parent, (GstObject* object), (object))                                          \
  X(LibGst, GType, gst_object_get_type, (void), ())                                                                    \
  X(LibGst, gpointer, gst_object_ref, (gpointer object), (object))                                                     \
  X(LibGst, gpointer, gst_object_ref_sink, (gpointer object), (object))                                                \
  X(LibGst, void, gst_object_unref, (gpointer object), (object))                                                       \
  X(LibGst, gulong, gst_pad_add_probe,                                                                                 \
    (GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback, gpointer user_data,                              \
     GDestroyNotify destroy_data),                                                                                     \
    (pad, mask, callback, user_data, destroy_data))                                                                    \
  X(LibGst, gboolean, gst_pad_event_default, (GstPad* pad, GstObject* parent, GstEvent* event), (pad, parent, event))  \
  X(LibGst, GstCaps*, gst_pad_get_current_caps, (GstPad* pad), (pad))                                                  \
  X(LibGst, GstPad*, gst_pad_get_peer, (GstPad* pad), (pad))                                                           \
  X(LibGst, GType, gst_pad_get_type, (void), ())                                                                       \
  X(LibGst, gboolean, gst_pad_is_linked, (GstPad* pad), (pad))                                                         \
  X(LibGst, GstPadLinkReturn, gst_pad_link, (GstPad* srcpad, GstPad* sinkpad), (srcpad, sinkpad))                      \
  X(LibGst, GstPad*, gst_pad_new_from_static_template,                                                                 \
    (GstStaticPadTemplate* templ, const gchar* name), (templ, name))                                                   \
  X(LibGst, GstFlowReturn, gst_pad_push, (GstPad* pad, GstBuffer* buffer), (pad, buffer))                              \
  X(LibGst, gboolean, gst_pad_push_event, (GstPad* pad, GstEvent* event), (pad, event))                                \
  X(LibGst, GstCaps*, gst_pad_query_caps, (GstPad* pad, GstCaps* filter), (pad, filter))                               \
  X(LibGst, gboolean, gst_pad_query_default, (GstPad* pad, GstObject* parent, GstQuery* query), (pad, parent, query))  \
  X(LibGst, gboolean, gst_pad_set_active, (GstPad* pad, gboolean active), (pad, active))                               \
  X(LibGst, void, gst_pad_set_chain_function_full,                                                                     \
    (GstPad* pad, GstPadChainFunction chain, gpointer user_data, GDestroyNotify notify),                               \
    (pad, chain, user_data, notify))                                                                                   \
  X(LibGst, void, gst_pad_set_event_function_full,                                                                     \
    (GstPad* pad, GstPadEventFunction event, gpointer user_data, GDestroyNotify notify),                               \
    (pad, event, user_data, notify))                                                                                   \
  X(LibGst, void, gst_pad_set_query_function_full,                                                                     \
    (GstPad* pad, GstPadQueryFunction query, gpointer user_data, GDestroyNotify notify),                               \
    (pad, query, user_data, notify))                                                                                   \
  X(LibGst, gboolean, gst_pad_unlink, (GstPad* srcpad, GstPad* sinkpad), (srcpad, sinkpad))                            \
  X(LibGst, void, gst_pad_use_fixed_caps, (GstPad* pad), (pad))                                                        \
  X(LibGst, GstBus*, gst_pipeline_get_bus, (GstPipeline* pipeline), (pipeline))                                        \
  X(LibGst, GType, gst_pipeline_get_type, (void), ())                                                                  \
  X(LibGst, GstElement*, gst_pipeline_new, (const gchar* name), (name))                                                \
  X(LibGst, void, gst_pipeline_use_clock, (GstPipeline* pipeline, GstClock* clock), (pipeline, clock))                 \
  X(LibGst, GstPlugin*, gst_plugin_feature_get_plugin, (GstPluginFeature* feature), (feature))                         \
  X(LibGst, guint, gst_plugin_feature_get_rank, (GstPluginFeature* feature), (feature))                                \
  X(LibGst, GType, gst_plugin_feature_get_type, (void), ())                                                            \
  X(LibGst, void, gst_plugin_feature_list_free, (GList* list), (list))                                                 \
  X(LibGst, gint, gst_plugin_feature_rank_compare_func, (gconstpointer p1, gconstpointer p2), (p1, p2))                \
  X(LibGst, const gchar*, gst_plugin_get_description, (GstPlugin* plugin), (plugin))                                   \
  X(LibGst, const gchar*, gst_plugin_get_filename, (GstPlugin* plugin), (plugin))                                      \
  X(LibGst, const gchar*, gst_plugin_get_license, (GstPlugin* plugin), (plugin))                                       \
  X(LibGst, const gchar*, gst_plugin_get_origin, (GstPlugin* plugin), (plugin))                                        \
  X(LibGst, const gchar*, gst_plugin_get_package, (GstPlugin* plugin), (plugin))                                       \
  X(LibGst, const gchar*, gst_plugin_get_source, (GstPlugin* plugin), (plugin))                                        \
  X(LibGst, GType, gst_plugin_get_type, (void), ())                                                                    \
  X(LibGst, const gchar*, gst_plugin_get_version, (GstPlugin* plugin), (plugin))                                       \
  X(LibGst, void, gst_plugin_list_free, (GList* list), (list))                                                         \
  X(LibGst, GstProxyPad*, gst_proxy_pad_get_internal, (GstProxyPad* pad), (pad))                                       \
  X(LibGst, GType, gst_proxy_pad_get_type, (void), ())                                                                 \
  X(LibGst, void, gst_query_parse_accept_caps, (GstQuery* query, GstCaps* * caps), (query, caps))                      \
  X(LibGst, void, gst_query_parse_caps, (GstQuery* query, GstCaps* * filter), (query, filter))                         \
  X(LibGst, void, gst_query_set_accept_caps_result, (GstQuery* query, gboolean result), (query, result))               \
  X(LibGst, void, gst_query_set_caps_result, (GstQuery* query, GstCaps* caps), (query, caps))                          \
  X(LibGst, GstRegistry*, gst_registry_get, (void), ())                                                                \
  X(LibGst, GList*, gst_registry_get_plugin_list, (GstRegistry* registry), (registry))                                 \
  X(LibGst, GstBuffer*, gst_sample_get_buffer, (GstSample* sample), (sample))                                          \
  X(LibGst, GstCaps*, gst_sample_get_caps, (GstSample* sample), (sample))                                              \
  X(LibGst, GstSegment*, gst_sample_get_segment, (GstSample* sample), (sample))                                        \
  X(LibGst, void, gst_segment_copy_into, (const GstSegment* src, GstSegment* dest), (src, dest))                       \
  X(LibGst, void, gst_segment_init, (GstSegment* segment, GstFormat format), (segment, format))                        \
  X(LibGst, guint64, gst_segment_to_running_time,                                                                      \
    (const GstSegment* segment, GstFormat format, guint64 position), (segment, format, position))                      \
  X(LibGst, guint64, gst_segment_to_stream_time,                                                                       \
    (const GstSegment* segment, GstFormat format, guint64 position), (segment, format, position))                      \
  X(LibGst, GstCaps*, gst_static_pad_template_get_caps, (GstStaticPadTemplate* templ), (templ))                        \
  X(LibGst, void, gst_structure_free, (GstStructure* structure), (structure))                                          \
  X(LibGst, gboolean, gst_structure_get_fraction,                                                                      \
    (const GstStructure* structure, const gchar* fieldname, gint* value_numerator, gint* value_denominator),           \
    (structure, fieldname, value_numerator, value_denominator))                                                        \
  X(LibGst, gboolean, gst_structure_get_int,                                                                           \
    (const GstStructure* structure, const gchar* fieldname, gint* value), (structure, fieldname, value))               \
  X(LibGst, const gchar*, gst_structure_get_name, (const GstStructure* structure), (structure))                        \
  X(LibGst, const gchar*, gst_structure_get_string,                                                                    \
    (const GstStructure* structure, const gchar* fieldname), (structure, fieldname))                                   \
  X(LibGst, gboolean, gst_structure_get_uint,                                                                          \
    (const GstStructure* structure, const gchar* fieldname, guint* value), (structure, fieldname, value))              \
  X(LibGst, gboolean, gst_structure_get_uint64,                                                                        \
    (const GstStructure* structure, const gchar* fieldname, guint64* value), (structure, fieldname, value))            \
  X(LibGst, const GValue*, gst_structure_get_value,                                                                    \
    (const GstStructure* structure, const gchar* fieldname), (structure, fieldname))                                   \
  X(LibGst, gboolean, gst_structure_has_field,                                                                         \
    (const GstStructure* structure, const gchar* fieldname), (structure, fieldname))                                   \
  X(LibGst, gboolean, gst_structure_has_name, (const GstStructure* structure, const gchar* name), (structure, name))   \
  X(LibGst, GstClock*, gst_system_clock_obtain, (void), ())                                                            \
  X(LibGst, void, gst_util_double_to_fraction, (gdouble src, gint* dest_n, gint* dest_d), (src, dest_n, dest_d))       \
  X(LibGst, void, gst_util_set_object_arg,                                                                             \
    (GObject* object, const gchar* name, const gchar* value), (object, name, value))                                   \
  X(LibGst, void, gst_value_array_append_and_take_value, (GValue* value, GValue* append_value), (value, append_value)) \
  X(LibGst, GType, gst_value_array_get_type, (void), ())                                                               \
  X(LibGst, guint, gst_value_list_get_size, (const GValue* value), (value))                                            \
  X(LibGst, GType, gst_value_list_get_type, (void), ())                                                                \
  X(LibGst, const GValue*, gst_value_list_get_value, (const GValue* value, guint index), (value, index))               \
  X(LibGst, gchar*, gst_value_serialize, (const GValue* value), (value))                                               \
  X(LibVideo, void, gst_video_converter_frame,                                                                         \
    (GstVideoConverter* convert, const GstVideoFrame* src, GstVideoFrame* dest), (convert, src, dest))                 \
  X(LibVideo, void, gst_video_converter_free, (GstVideoConverter* convert), (convert))                                 \
  X(LibVideo, GstVideoConverter*, gst_video_converter_new,                                                             \
    (const GstVideoInfo* in_info, const GstVideoInfo* out_info, GstStructure* config), (in_info, out_info, config))    \
  X(LibVideo, gboolean, gst_video_info_is_equal, (const GstVideoInfo* info, const GstVideoInfo* other), (info, other)) \
  X(LibVideo, gchar*, gst_video_colorimetry_to_string, (const GstVideoColorimetry* cinfo), (cinfo))                    \
  X(LibVideo, GstVideoFormat, gst_video_format_from_string, (const gchar* format), (format))                           \
  X(LibVideo, const GstVideoFormatInfo*, gst_video_format_get_info, (GstVideoFormat format), (format))                 \
  X(LibVideo, const gchar*, gst_video_format_to_string, (GstVideoFormat format), (format))                             \
  X(LibVideo, gboolean, gst_video_frame_map,                                                                           \
    (GstVideoFrame* frame, const GstVideoInfo* info, GstBuffer* buffer, GstMapFlags flags),                            \
    (frame, info, buffer, flags))                                                                                      \
  X(LibVideo, void, gst_video_frame_unmap, (GstVideoFrame* frame), (frame))                                            \
  X(LibVideo, gboolean, gst_video_info_from_caps, (GstVideoInfo* info, const GstCaps* caps), (info, caps))             \
  X(LibVideo, gboolean, gst_video_info_set_format,                                                                     \
    (GstVideoInfo* info, GstVideoFormat format, guint width, guint height), (info, format, width, height))

// Looked up for the variadic functions' forwarders below, which hand their
// arguments on to these.
#define ORV_GST_VARIADIC_HELPERS(X)                                                                                    \
  X(LibGObject, g_object_get_valist)                                                                                   \
  X(LibGObject, g_object_new_valist)                                                                                   \
  X(LibGObject, g_object_set_valist)                                                                                   \
  X(LibGst, gst_caps_append_structure)                                                                                 \
  X(LibGst, gst_caps_new_empty)                                                                                        \
  X(LibGst, gst_caps_set_simple_valist)                                                                                \
  X(LibGst, gst_structure_new_valist)

namespace {

// In load order: each library needs the ones before it. The sonames of the
// 1.0 API (GObject's of 2.0), fixed for as long as that API lasts.
enum Library { LibGObject, LibGst, LibAudio, LibVideo, LibApp, LibraryCount };
// The position is the Library value, and the same value picks the handle in LoadLibraries, so a
// change of order has to be made in the enum and here together. The bound is LibraryCount: one
// name too many fails to compile, while one too few leaves a null entry at the end.
constexpr const char* kSonames[LibraryCount] = {
    "libgobject-2.0.so.0", "libgstreamer-1.0.so.0", "libgstaudio-1.0.so.0", "libgstvideo-1.0.so.0",
    "libgstapp-1.0.so.0",
};

// Holds two groups of pointers. Those from ORV_GST_FUNCTIONS get a generated forwarder each, while
// those from ORV_GST_VARIADIC_HELPERS are called just by the handwritten variadic forwarders at
// the end of the file.
struct Functions {
// Takes the pointer type from the header through decltype and ignores the other macro arguments.
// For gst_bin_add the member has type gboolean (*)(GstBin*, GstElement*). The :: picks the global
// function, as the plain name would mean the member itself. Each member starts as null, which is
// also how the lookup tells that a function was not found.
#define ORV_GST_POINTER(lib, ret, name, params, args) decltype(&::name) name = nullptr;
  // Both tables expand into the same struct, so a name listed in both would be declared twice and
  // fail to compile. A variadic forwarder that needs a function already in the main table uses
  // that entry, as gst_bin_add_many does with gst_bin_add.
  ORV_GST_FUNCTIONS(ORV_GST_POINTER)
#undef ORV_GST_POINTER
#define ORV_GST_HELPER_POINTER(lib, name) decltype(&::name) name = nullptr;
  ORV_GST_VARIADIC_HELPERS(ORV_GST_HELPER_POINTER)
#undef ORV_GST_HELPER_POINTER
};

// Written during the once-only load and read after it, with std::call_once providing the ordering
// between threads. After a failed load it can be partly filled, so g_loaded and not a single
// pointer tells whether it may be used.
Functions g_gst;
// Makes the first caller load while any others wait for it. A load that returns false uses up the
// flag just as a good one does, so there is no second try and LoadGStreamer keeps answering false
// until the process ends.
std::once_flag g_loadOnce;
// Whether the load worked; written once inside the load, read after it.
bool g_loaded = false;
// What could not be loaded, with the loader's reason; empty after a load
// that worked.
std::string g_failure;

// Supplies the library name and the text to fill in, which leaves the lookup macro to give the
// kind and the name. What it returns becomes the result of LoadLibraries and then the value of
// g_loaded, so it has to be false for a failure to be noticed.
bool Fail(const char* what, const char* name) { return orv::lazylibs::Fail("GStreamer", what, name, &g_failure); }

// True means that all the libraries are open and every entry of both tables has its pointer. There
// is no partial success: a single function missing from libgstapp makes GStreamer as a whole count
// as not loaded, even for callers that need nothing from that library.
bool LoadLibraries() {
  // Indexed by Library and null at the start. The array ends with this function while the
  // libraries stay open, because the pointers taken from them are used for the rest of the
  // process.
  void* handles[LibraryCount] = {};
  // Leaves before the lookups when a library did not open. A null handle would not make dlsym fail
  // cleanly on Linux: it stands for the default search order there, which is the search the
  // lookups have to avoid.
  if (!orv::lazylibs::OpenLibraries("GStreamer", kSonames, LibraryCount, handles, &g_failure)) return false;
  // Looked up in the defining library's handle: a search of the whole process
  // would find the forwarders themselves.
#define ORV_GST_RESOLVE(lib, name)                                               \
  g_gst.name = reinterpret_cast<decltype(&::name)>(dlsym(handles[lib], #name)); \
  if (!g_gst.name) return Fail("function", #name);
// Cuts a five-argument entry down to the library and the name, so that the main table and the
// two-argument helper table share one lookup and one failure path.
#define ORV_GST_RESOLVE_FUNCTION(lib, ret, name, params, args) ORV_GST_RESOLVE(lib, name)
  // For gst_bin_add this looks up "gst_bin_add" in handles[LibGst], stores the result in
  // g_gst.gst_bin_add and returns through Fail if it is null. The first name not found ends the
  // function, so a failure text names one function even when several are missing. The helpers come
  // last, and a failure among them fails the whole load too.
  ORV_GST_FUNCTIONS(ORV_GST_RESOLVE_FUNCTION)
  ORV_GST_VARIADIC_HELPERS(ORV_GST_RESOLVE)
#undef ORV_GST_RESOLVE_FUNCTION
#undef ORV_GST_RESOLVE
  return true;
}

// Keeps the result in g_loaded because std::call_once discards return values. This runs inside the
// once-only load, so it must not reach a forwarder: Need would call LoadGStreamer and wait on the
// load it is part of.
void LoadAll() { g_loaded = LoadLibraries(); }

// Every forwarder's first step: after a failed load there is no function to
// call, and a caller that did not ask LoadGStreamer first cannot go on.
inline void Need() {
  // The normal way out, taken on each forwarded call. After the first load it costs the check of
  // the passed once-flag and one bool. Returning means that the pointers in g_gst are all set,
  // which is why the forwarders do not test them.
  if (orv::LoadGStreamer()) return;
  // The text comes from the one failed load, however much later this call is made. There is no
  // failure handler to set for GStreamer, so a program that wants to tell its user in another way
  // has to ask LoadGStreamer before it uses any of these functions.
  std::fprintf(stderr, "GStreamer is needed and could not be loaded (%s); ending.\n", g_failure.c_str());
  // _Exit need not write out stdio buffers. stderr is normally unbuffered, but if it has been
  // given a buffer the message would be lost without this flush.
  std::fflush(stderr);
  // Going back to the forwarder would call through a pointer that may be null. _Exit skips static
  // destructors and atexit functions, so the end does not depend on what other threads are doing
  // with global objects.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

namespace orv {

// The way to ask for GStreamer without the risk of ending the process: after false the caller has
// to stay away from every function forwarded here, because Need ends the program. True says that
// the libraries are loaded, not that GStreamer is initialised. gst_init_check is an ordinary entry
// in the table and still has to be called by the program.
bool LoadGStreamer() {
  // Several threads may come here at once: one loads and the rest wait. After this line each of
  // them sees the finished g_gst, g_loaded and g_failure.
  std::call_once(g_loadOnce, LoadAll);
  // Can be read without a lock, since the load was its one writer and is over by now. The answer
  // is the same for each caller during the life of the process.
  return g_loaded;
}

}  // namespace orv

extern "C" {
// gst_caps_get_size becomes guint gst_caps_get_size(const GstCaps* caps) { Need(); return
// g_gst.gst_caps_get_size(caps); }. Functions without parameters have (void) as params and () as
// args, because (void) is not a valid argument list in a call. Void functions use the same return
// form, which C++ permits. Arguments and results pass through untouched, so the ownership rules
// are those of the real function.
#define ORV_GST_FORWARD(lib, ret, name, params, args)     \
  __attribute__((visibility("hidden"))) ret name params { \
    Need();                                               \
    return g_gst.name args;                               \
  }
// Many entries are not called by name in ordinary code but through header macros and inline
// functions. GST_BIN(x) can expand to g_type_check_instance_cast and gst_bin_get_type, and
// g_signal_connect to g_signal_connect_data. Even a cast can therefore be the first call that
// starts the load, and an entry should not be dropped just because a text search finds no direct
// call.
ORV_GST_FUNCTIONS(ORV_GST_FORWARD)
#undef ORV_GST_FORWARD

// The variadic functions, by their va_list forms (gst_caps_new_simple by its
// structure's); the two without one repeat their loop over the list.

__attribute__((visibility("hidden"))) gpointer g_object_new(GType object_type, const gchar* first_property_name, ...) {
  // Comes before the argument list is opened, as in the other variadic forwarders:
  // g_object_new_valist is a null pointer until the load is done, and Need may end the process
  // instead of returning.
  Need();
  // C and C++ offer no way to pass "..." on to another variadic function, so the arguments travel
  // as a va_list to the form that accepts one.
  va_list ap;
  // va_start takes the last named parameter, so ap begins just after it. In g_object_new(type,
  // "width", 320, NULL) the name "width" is in first_property_name, while ap gives 320 and then
  // NULL. The first name must therefore be handed over separately.
  va_start(ap, first_property_name);
  // Reads name and value pairs until a null name, so the caller's list has to end in NULL. A null
  // first_property_name means no properties at all, and nothing is then read from ap. How each
  // value is read follows from the property's type, so a value of the wrong width would shift what
  // is read after it.
  GObject* object = g_gst.g_object_new_valist(object_type, first_property_name, ap);
  // Each va_start needs its va_end in the same function. After the call the position of ap is
  // unspecified, so ending it is all that may still be done with it.
  va_end(ap);
  // Passed on as it came, with whatever reference the call gave: elements and other
  // GInitiallyUnowned objects arrive with a floating one, which a bin takes over when they are
  // added.
  return object;
}

// The object arrives as gpointer so that callers can pass a GstElement* or any other GObject type
// without a cast. The arguments after it are pairs of property name and value, ended by NULL.
__attribute__((visibility("hidden"))) void g_object_set(gpointer object, const gchar* first_property_name, ...) {
  // After a failed load this ends the process, so there is no path on which a property is silently
  // left unset because GStreamer is missing.
  Need();
  va_list ap;
  va_start(ap, first_property_name);
  // The static_cast changes just the pointer's type and checks nothing at run time, so object must
  // really be a GObject. Passing the first name apart from ap keeps the pairs aligned: for
  // "volume", 0.5, NULL the list begins at 0.5.
  g_gst.g_object_set_valist(static_cast<GObject*>(object), first_property_name, ap);
  va_end(ap);
}

// Takes the same name-first list as g_object_set, but each name is followed by the address of a
// variable to fill, not by a value. The variable's type must match the property's, since the value
// is written through the pointer without a check by the compiler.
__attribute__((visibility("hidden"))) void g_object_get(gpointer object, const gchar* first_property_name, ...) {
  // The variables behind the caller's addresses are not touched before this point, and they stay
  // untouched if the process ends here.
  Need();
  va_list ap;
  va_start(ap, first_property_name);
  // Writes through the addresses in ap until it meets a null name. Strings come back as copies and
  // objects with a reference of their own, and this forwarder releases neither, so both belong to
  // the caller.
  g_gst.g_object_get_valist(static_cast<GObject*>(object), first_property_name, ap);
  va_end(ap);
}

// The list here runs in threes, not in pairs: field name, GType, value. A call may look like
// gst_caps_set_simple(caps, "width", G_TYPE_INT, 320, NULL). The caps are changed in place, so
// they have to be writable, which means that nobody else holds a reference.
__attribute__((visibility("hidden"))) void gst_caps_set_simple(GstCaps* caps, const char* field, ...) {
  // Needed in front of the helper call in particular: gst_caps_set_simple_valist has no forwarder
  // in this file, so nothing else would make sure that its pointer is set.
  Need();
  va_list ap;
  va_start(ap, field);
  // field holds "width" from the example above, and ap starts at its type, G_TYPE_INT. The helper
  // goes on in steps of type, value and next name until a name is null.
  g_gst.gst_caps_set_simple_valist(caps, field, ap);
  va_end(ap);
}

// Caps of one structure; none when the fields do not make a structure.
__attribute__((visibility("hidden"))) GstCaps* gst_caps_new_simple(const char* media_type, const char* fieldname, ...) {
  // The steps after this build the structure first and the caps second. If the fields are bad,
  // there are then no caps yet that would have to be released.
  Need();
  va_list ap;
  // fieldname is the last named parameter, so ap starts at the type of the first field. media_type
  // stands before it and is not part of the list.
  va_start(ap, fieldname);
  // The media type becomes the name of the structure. For ("video/x-raw", "width", G_TYPE_INT,
  // 320, NULL) the result is a structure called video/x-raw with one integer field. A null
  // fieldname gives a structure with a name and no fields.
  GstStructure* structure = g_gst.gst_structure_new_valist(media_type, fieldname, ap);
  // Placed before the test of structure so that both ways out of the function have ended the list.
  va_end(ap);
  // Nothing has to be freed on this path, because the caps are not created until the next line.
  // Callers have to be ready for null, as they would otherwise pass it on as caps.
  if (!structure) return nullptr;
  // New caps have a single reference and are therefore writable, which the append below requires.
  GstCaps* caps = g_gst.gst_caps_new_empty();
  // The caps take over the structure, so it must be neither freed nor used as this function's own
  // after this call.
  g_gst.gst_caps_append_structure(caps, structure);
  // The one reference goes to the caller, who has to release it or hand it to a call that takes
  // it.
  return caps;
}

// A structure of the fields given; none when they do not make one.
__attribute__((visibility("hidden"))) GstStructure* gst_structure_new(const gchar* name, const gchar* firstfield, ...) {
  // gst_structure_new_valist is a helper without a forwarder, so the load has to be ensured here
  // before its pointer is used.
  Need();
  va_list ap;
  // Both name and firstfield are named parameters, and va_start wants the last one. The list then
  // begins at the first field's type.
  va_start(ap, firstfield);
  // Reads groups of type, value and next field name up to a null name. This is the same helper
  // that gst_caps_new_simple uses, so a field list that works in one of the two works in the
  // other.
  GstStructure* structure = g_gst.gst_structure_new_valist(name, firstfield, ap);
  va_end(ap);
  // May be null, and the caller has to check for it. A structure that is returned belongs to the
  // caller until it is freed with gst_structure_free or given to something that takes it over,
  // such as caps.
  return structure;
}

// Unlike the forwarders above, this one walks the arguments itself, since it has no va_list form
// to hand them to. Every element must be a GstElement* and the list must end in a null pointer,
// because there is no count that says where it stops.
__attribute__((visibility("hidden"))) void gst_bin_add_many(GstBin* bin, GstElement* element_1, ...) {
  // One check covers the whole loop: the calls below go straight to the pointer in g_gst and not
  // through the gst_bin_add forwarder, which would check again for each element.
  Need();
  va_list ap;
  va_start(ap, element_1);
  // The null test comes before each add, and the next argument is fetched after it. For (bin, a,
  // b, NULL) it adds a, fetches b, adds b, fetches NULL and stops. A null element_1 adds nothing
  // and reads nothing from ap. The result of gst_bin_add is not looked at, so an element that the
  // bin refuses does not keep the later ones from being tried, and the caller is not told.
  for (GstElement* e = element_1; e; e = va_arg(ap, GstElement*)) g_gst.gst_bin_add(bin, e);
  // The loop has no other exit, so this is reached on each normal run, also when the list was
  // empty.
  va_end(ap);
}

// Links each element to the next; stops at the first link that fails.
__attribute__((visibility("hidden"))) gboolean gst_element_link_many(GstElement* element_1, GstElement* element_2,
                                                                       ...) {
  // Ensures the pointer for gst_element_link, which the loop calls directly for each pair.
  Need();
  // A link needs two ends, so a missing first or second element counts as a failure, not as an
  // empty chain. It is tested before va_start, which is why this return has no list to end.
  if (!element_1 || !element_2) return FALSE;
  va_list ap;
  // ap starts at the third element, as the first two are named parameters. With just two elements
  // the first thing read from it is the closing NULL.
  va_start(ap, element_2);
  // Can start as TRUE because element_2 is not null here, so the loop tries at least one link
  // before the value is returned.
  gboolean linked = TRUE;
  // Moves a window of two along the chain. The order in the step matters: from takes the old to
  // before to is replaced by the next argument. For (a, b, c, NULL) it links a to b, then b to c,
  // and then to is null and the loop ends. Reversing the two assignments would make from and to
  // the same element.
  for (GstElement *from = element_1, *to = element_2; to; from = to, to = va_arg(ap, GstElement*)) {
    // Links made before the failing one stay in place: with a, b and c, a failure between b and c
    // leaves a linked to b. A caller that wants to try another chain has to unlink or discard
    // those elements itself.
    if (!g_gst.gst_element_link(from, to)) {
      // Recorded and followed by a break, not returned at once, so that the list is still ended
      // below. The remaining arguments are not read.
      linked = FALSE;
      break;
    }
  }
  // Both the finished loop and the break arrive here, so one va_end serves success and failure.
  va_end(ap);
  // TRUE means that every neighbouring pair was linked. FALSE does not say which pair failed, nor
  // whether the reason was a null argument or a refused link.
  return linked;
}
}
