// The FFmpeg functions the program calls, each defined here as a forwarder to
// the real function. The first call of any of them loads libavutil,
// libavcodec and libavformat (the sonames of the headers' major versions) and
// looks every function up in the library that defines it; each forwarder then
// calls through its pointer.
//
// The definitions repeat the headers' signatures, so a signature that does
// not match its declaration fails to compile. They are hidden: the program
// never exports them, so an FFmpeg library loaded by someone else in the
// process (the media back end's own FFmpeg plugin) binds to the real
// functions, never to these.

#include "platform/fflazy/FfLazy.h"

#include "platform/LazyLibraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/version.h>
}

// X(library, return type, name, parameters, arguments): one entry per
// function; the library is the one that defines it (Util, Codec, Format).
#define ORV_FF_FUNCTIONS(X)                                                                                            \
  X(Util, int, av_channel_layout_copy, (AVChannelLayout* dst, const AVChannelLayout* src), (dst, src))                 \
  X(Util, void, av_channel_layout_default, (AVChannelLayout* ch_layout, int nb_channels), (ch_layout, nb_channels))   \
  X(Util, void, av_channel_layout_uninit, (AVChannelLayout* channel_layout), (channel_layout))                         \
  X(Util, const char*, av_color_primaries_name, (enum AVColorPrimaries primaries), (primaries))                     \
  X(Util, const char*, av_color_space_name, (enum AVColorSpace space), (space))                                     \
  X(Util, const char*, av_color_transfer_name, (enum AVColorTransferCharacteristic transfer), (transfer))            \
  X(Util, void, av_dict_free, (AVDictionary** m), (m))                                                                 \
  X(Util, AVDictionaryEntry*, av_dict_get,                                                                             \
    (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags), (m, key, prev, flags))         \
  X(Util, int, av_dict_set, (AVDictionary** pm, const char* key, const char* value, int flags),                        \
    (pm, key, value, flags))                                                                                           \
  X(Util, double, av_display_rotation_get, (const int32_t matrix[9]), (matrix))                                        \
  X(Util, void, av_display_rotation_set, (int32_t matrix[9], double angle), (matrix, angle))                           \
  X(Util, void, av_free, (void* ptr), (ptr))                                                                           \
  X(Util, void, av_freep, (void* ptr), (ptr))                                                                          \
  X(Util, void, av_log_set_flags, (int arg), (arg))                                                                    \
  X(Util, void, av_log_set_level, (int level), (level))                                                                \
  X(Util, void*, av_malloc, (size_t size), (size))                                                                     \
  X(Util, void*, av_mallocz, (size_t size), (size))                                                                    \
  X(Util, void*, av_realloc, (void* ptr, size_t size), (ptr, size))                                                    \
  X(Util, int, av_reduce, (int* dst_num, int* dst_den, int64_t num, int64_t den, int64_t max),                         \
    (dst_num, dst_den, num, den, max))                                                                                 \
  X(Util, int64_t, av_rescale, (int64_t a, int64_t b, int64_t c), (a, b, c))                                           \
  X(Util, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))                               \
  X(Util, int64_t, av_rescale_rnd, (int64_t a, int64_t b, int64_t c, enum AVRounding rnd), (a, b, c, rnd))             \
  X(Util, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size))             \
  X(Codec, int, av_bsf_alloc, (const AVBitStreamFilter* filter, AVBSFContext** ctx), (filter, ctx))                    \
  X(Codec, void, av_bsf_flush, (AVBSFContext* ctx), (ctx))                                                             \
  X(Codec, void, av_bsf_free, (AVBSFContext** ctx), (ctx))                                                             \
  X(Codec, const AVBitStreamFilter*, av_bsf_get_by_name, (const char* name), (name))                                   \
  X(Codec, int, av_bsf_init, (AVBSFContext* ctx), (ctx))                                                               \
  X(Codec, int, av_bsf_receive_packet, (AVBSFContext* ctx, AVPacket* pkt), (ctx, pkt))                                 \
  X(Codec, int, av_bsf_send_packet, (AVBSFContext* ctx, AVPacket* pkt), (ctx, pkt))                                    \
  X(Codec, enum AVMediaType, avcodec_get_type, (enum AVCodecID codec_id), (codec_id))                                  \
  X(Codec, int, avcodec_parameters_copy, (AVCodecParameters* dst, const AVCodecParameters* src), (dst, src))           \
  X(Codec, int, av_get_bits_per_sample, (enum AVCodecID codec_id), (codec_id))                                         \
  X(Codec, int, av_grow_packet, (AVPacket* pkt, int grow_by), (pkt, grow_by))                                          \
  X(Codec, int, av_new_packet, (AVPacket* pkt, int size), (pkt, size))                                                 \
  X(Codec, AVPacket*, av_packet_alloc, (void), ())                                                                     \
  X(Codec, AVPacket*, av_packet_clone, (const AVPacket* src), (src))                                                   \
  X(Codec, int, av_packet_copy_props, (AVPacket* dst, const AVPacket* src), (dst, src))                                \
  X(Codec, void, av_packet_free, (AVPacket** pkt), (pkt))                                                              \
  X(Codec, uint8_t*, av_packet_get_side_data, (const AVPacket* pkt, enum AVPacketSideDataType type, size_t* size),     \
    (pkt, type, size))                                                                                                 \
  X(Codec, void, av_packet_move_ref, (AVPacket* dst, AVPacket* src), (dst, src))                                       \
  X(Codec, uint8_t*, av_packet_new_side_data, (AVPacket* pkt, enum AVPacketSideDataType type, size_t size),            \
    (pkt, type, size))                                                                                                 \
  X(Codec, int, av_packet_ref, (AVPacket* dst, const AVPacket* src), (dst, src))                                       \
  X(Codec, void, av_packet_unref, (AVPacket* pkt), (pkt))                                                              \
  X(Codec, int, av_packet_make_writable, (AVPacket* pkt), (pkt))                                                       \
  X(Codec, void, av_parser_close, (AVCodecParserContext* s), (s))                                                      \
  X(Codec, AVCodecParserContext*, av_parser_init, (int codec_id), (codec_id))                                          \
  X(Codec, void, av_shrink_packet, (AVPacket* pkt, int size), (pkt, size))                                             \
  X(Codec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))                                            \
  X(Codec, const AVCodec*, avcodec_find_decoder_by_name, (const char* name), (name))                                    \
  X(Codec, const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id), (id))                                \
  X(Codec, const char*, avcodec_get_name, (enum AVCodecID id), (id))                                                   \
  X(Codec, AVCodecParameters*, avcodec_parameters_alloc, (void), ())                                                   \
  X(Codec, void, avcodec_parameters_free, (AVCodecParameters** par), (par))                                            \
  X(Format, enum AVCodecID, av_codec_get_id, (const struct AVCodecTag* const* tags, unsigned int tag), (tags, tag))    \
  X(Format, int, av_codec_get_tag2, (const struct AVCodecTag* const* tags, enum AVCodecID id, unsigned int* tag),      \
    (tags, id, tag))                                                                                                   \
  X(Format, const AVInputFormat*, av_find_input_format, (const char* short_name), (short_name))                     \
  X(Format, int, av_find_best_stream,                                                                                  \
    (AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,                            \
     const AVCodec** decoder_ret, int flags),                                                                          \
    (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))                                                  \
  X(Format, int, av_find_default_stream_index, (AVFormatContext* s), (s))                                              \
  X(Format, const AVOutputFormat*, av_guess_format,                                                                    \
    (const char* short_name, const char* filename, const char* mime_type), (short_name, filename, mime_type))          \
  X(Format, int, av_interleaved_write_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))                            \
  X(Format, int, av_read_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))                                         \
  X(Format, int, av_seek_frame, (AVFormatContext* s, int stream_index, int64_t timestamp, int flags),                  \
    (s, stream_index, timestamp, flags))                                                                               \
  X(Format, struct AVCodecParserContext*, av_stream_get_parser, (const AVStream* s), (s))                              \
  X(Format, uint8_t*, av_stream_get_side_data, (const AVStream* stream, enum AVPacketSideDataType type, size_t* size), \
    (stream, type, size))                                                                                              \
  X(Format, uint8_t*, av_stream_new_side_data, (AVStream* stream, enum AVPacketSideDataType type, size_t size),        \
    (stream, type, size))                                                                                              \
  X(Format, int, av_write_trailer, (AVFormatContext* s), (s))                                                          \
  X(Format, AVFormatContext*, avformat_alloc_context, (void), ())                                                      \
  X(Format, int, avformat_alloc_output_context2,                                                                       \
    (AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name, const char* filename),             \
    (ctx, oformat, format_name, filename))                                                                             \
  X(Format, void, avformat_close_input, (AVFormatContext** s), (s))                                                    \
  X(Format, int, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options), (ic, options))              \
  X(Format, int, avformat_index_get_entries_count, (const AVStream* st), (st))                                         \
  X(Format, const AVIndexEntry*, avformat_index_get_entry, (AVStream* st, int idx), (st, idx))                          \
  X(Format, int, avformat_flush, (AVFormatContext* s), (s))                                                            \
  X(Format, void, avformat_free_context, (AVFormatContext* s), (s))                                                    \
  X(Format, AVStream*, avformat_new_stream, (AVFormatContext* s, const AVCodec* c), (s, c))                            \
  X(Format, int, avformat_open_input,                                                                                  \
    (AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),                         \
    (ps, url, fmt, options))                                                                                           \
  X(Format, int, avformat_query_codec, (const AVOutputFormat* ofmt, enum AVCodecID codec_id, int std_compliance),      \
    (ofmt, codec_id, std_compliance))                                                                                  \
  X(Format, int, avformat_write_header, (AVFormatContext* s, AVDictionary** options), (s, options))                    \
  X(Format, AVIOContext*, avio_alloc_context,                                                                          \
    (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,                                             \
     int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),                                                     \
     int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),                                                    \
     int64_t (*seek)(void* opaque, int64_t offset, int whence)),                                                       \
    (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))                                        \
  X(Format, int, avio_closep, (AVIOContext** s), (s))                                                                  \
  X(Format, void, avio_context_free, (AVIOContext** s), (s))                                                           \
  X(Format, int, avio_feof, (AVIOContext* s), (s))                                                                     \
  X(Format, void, avio_flush, (AVIOContext* s), (s))                                                                   \
  X(Format, int, avio_open2,                                                                                           \
    (AVIOContext** s, const char* url, int flags, const AVIOInterruptCB* int_cb, AVDictionary** options),              \
    (s, url, flags, int_cb, options))                                                                                  \
  X(Format, const struct AVCodecTag*, avformat_get_riff_audio_tags, (void), ())                                        \
  X(Format, const struct AVCodecTag*, avformat_get_riff_video_tags, (void), ())                                        \
  X(Format, int64_t, avio_seek, (AVIOContext* s, int64_t offset, int whence), (s, offset, whence))                     \
  X(Format, int64_t, avio_size, (AVIOContext* s), (s))

namespace {

// The # operator turns its argument into text exactly as written, without expanding it first. Used
// directly on LIBAVUTIL_VERSION_MAJOR it would give the macro's name in quotes instead of its
// number, so kSonames goes through ORV_FF_VALUE_TEXT.
#define ORV_FF_TEXT(x) #x
// The extra step makes the preprocessor expand x before ORV_FF_TEXT quotes it. With a macro M
// defined as 7, ORV_FF_TEXT(M) gives "M" while ORV_FF_VALUE_TEXT(M) gives "7". This works as long
// as the version macros expand to plain numbers, since any parentheses or suffix would end up in
// the file name.
#define ORV_FF_VALUE_TEXT(x) ORV_FF_TEXT(x)

// In load order: each library needs the ones before it.
enum Library { Util, Codec, Format, LibraryCount };
// Indexed by Library, so the entries must stand in the enum's order: LoadLibraries uses the same
// index for the handle it passes to dlsym. Neighbouring string literals are joined at compile
// time, so each name carries the major version of the headers this program was built with. That
// ties the library loaded to the structure layouts and signatures compiled in. A new enumerator
// without a name here would leave a null entry at the end.
constexpr const char* kSonames[LibraryCount] = {
    "libavutil.so." ORV_FF_VALUE_TEXT(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." ORV_FF_VALUE_TEXT(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." ORV_FF_VALUE_TEXT(LIBAVFORMAT_VERSION_MAJOR),
};

struct Functions {
// The type comes from the header's declaration, not from the table's ret and params, which this
// expansion ignores. The leading :: matters, because inside the struct the plain name would mean
// the member being declared. For av_packet_alloc it yields a member of type AVPacket* (*)() that
// starts as null. decltype does not evaluate its operand, so naming the function here calls
// nothing.
#define ORV_FF_POINTER(lib, ret, name, params, args) decltype(&::name) name = nullptr;
  // The same table is expanded three times: here for the pointers, in LoadLibraries for the
  // lookups and at the end of the file for the forwarders. One new entry in ORV_FF_FUNCTIONS
  // therefore adds all three parts, and they cannot get out of step.
  ORV_FF_FUNCTIONS(ORV_FF_POINTER)
#undef ORV_FF_POINTER
};

// Filled inside the once-only load and read by the forwarders after LoadFFmpeg has returned. The
// end of std::call_once makes those writes visible to each thread that passes it, so the pointers
// need neither a lock nor atomics. Code that reads a member without going through LoadFFmpeg first
// may find null.
Functions g_ff;
// A load that fails by returning still counts as done: LoadAll is not run again, and later callers
// find the text kept in g_failure. The function run under this flag must not call one of the
// forwarders, because that would enter std::call_once on the same flag again and wait for itself.
std::once_flag g_loadOnce;
// What could not be loaded, with the loader's reason; empty after a load
// that worked. Written once inside the load, read after it.
std::string g_failure;
// Atomic because one thread may set the handler while another, such as the background loader, has
// just failed and reads it. Null means that no handler was set, and LoadFFmpeg then ends the
// process itself.
std::atomic<orv::FFmpegLoadFailureHandler> g_failureHandler{nullptr};

// Ties the shared helper to this file's library name and failure text, so that the lookup macro
// needs to give just the kind of thing and its name. The result is passed on as the result of
// LoadLibraries. The text matters more than the bool here, since LoadFFmpeg judges the load by
// whether g_failure is empty.
bool Fail(const char* what, const char* name) { return orv::lazylibs::Fail("FFmpeg", what, name, &g_failure); }

// Works in two steps: open the libraries in load order, then look up every table entry. The first
// failure ends it, so g_ff may be left partly filled, with the entries before the missing one set
// and the rest null. No forwarder gets to use such a table, because LoadFFmpeg does not return to
// it after a failure.
bool LoadLibraries() {
  // One handle per Library value, null until OpenLibraries has run. The handles are local and are
  // not closed in this function: the pointers in g_ff point into the libraries, which therefore
  // have to stay loaded for as long as a forwarder may be called.
  void* handles[LibraryCount] = {};
  // kSonames and handles are parallel arrays of LibraryCount entries. Returning here on failure
  // keeps a null handle away from dlsym, which on Linux would take it as a request for the default
  // search over the whole process.
  if (!orv::lazylibs::OpenLibraries("FFmpeg", kSonames, LibraryCount, handles, &g_failure)) return false;
  // Looked up in the defining library's handle: a search of the whole process
  // would find the forwarders themselves.
#define ORV_FF_RESOLVE(lib, ret, name, params, args)                             \
  g_ff.name = reinterpret_cast<decltype(&::name)>(dlsym(handles[lib], #name)); \
  if (!g_ff.name) return Fail("function", #name);
  // Becomes one assignment and one check per entry, in table order. For av_packet_alloc it looks
  // up "av_packet_alloc" in handles[Codec], casts the void* to the header's function type and
  // returns through Fail if the result is null. Looking everything up now means a missing function
  // shows at the first FFmpeg call, not in the middle of later work. An entry filed under an
  // earlier library than the one that defines it, such as a Codec function under Util, is not
  // found.
  ORV_FF_FUNCTIONS(ORV_FF_RESOLVE)
#undef ORV_FF_RESOLVE
  return true;
}

// Drops the bool because std::call_once ignores what its callable returns. The outcome reaches
// LoadFFmpeg through g_failure.
void LoadAll() { LoadLibraries(); }

}  // namespace

namespace orv {

// Returning from here is the promise that every pointer in g_ff is set, and the forwarders rely on
// it without a null check of their own. After a failed load each path leads to the handler or to
// the end of the process. It runs on every forwarded call, so the normal path is kept to the
// passed once-flag and one test of a string.
void LoadFFmpeg() {
  // The first thread to arrive runs LoadAll and the others block until it is finished. Passing
  // this line also guarantees that the thread sees what the load wrote to g_ff and g_failure. Once
  // the load is done, the call falls straight through.
  std::call_once(g_loadOnce, LoadAll);
  // An empty text means success. It can be read without a lock because nothing writes it once the
  // load is over.
  if (g_failure.empty()) return;
  // Outside the once-only load, so that other threads that need FFmpeg reach
  // the handler too instead of waiting on a load that will not finish.
  if (const FFmpegLoadFailureHandler handler = g_failureHandler.load()) handler(g_failure.c_str());
  // Reached when no handler is set or when the handler returns. Returning to the forwarder instead
  // would let it call through a null pointer. _Exit runs no atexit functions and no static
  // destructors, so threads that are still running do not see global objects destroyed under them.
  std::_Exit(EXIT_FAILURE);
}

// Set it before PreloadFFmpegInBackground or the first FFmpeg call, or a quick failure may find no
// handler and end the process. A later call replaces the handler, and null brings back the plain
// exit. The handler must not call FFmpeg functions: the forwarder would enter LoadFFmpeg, find the
// same failure and call the handler again. It may run on several threads at once. The text it gets
// is g_failure's own buffer, which stays unchanged after the load.
void SetFFmpegLoadFailureHandler(FFmpegLoadFailureHandler handler) { g_failureHandler.store(handler); }

// Detached because destroying a std::thread that is still joinable ends the program, and nothing
// here waits for it. Calling this more than once just starts threads that wait for the one load
// and then finish. If the load fails, the handler runs on this background thread, or the process
// ends, even when no FFmpeg function has been called yet. Creating the thread can itself throw
// std::system_error.
void PreloadFFmpegInBackground() { std::thread(LoadFFmpeg).detach(); }

}  // namespace orv

extern "C" {
// params is the parenthesised parameter list and args the matching list of names, so both fit
// straight after a function name. av_free becomes void av_free(void* ptr) { orv::LoadFFmpeg();
// return g_ff.av_free(ptr); }, where C++ allows returning a void expression. The load has to come
// first because the pointer is null before it. A variadic function cannot be an entry, since its
// arguments cannot be named in args.
#define ORV_FF_FORWARD(lib, ret, name, params, args) \
  __attribute__((visibility("hidden"))) ret name params { \
    orv::LoadFFmpeg();                                     \
    return g_ff.name args;                                 \
  }
// These definitions sit in extern "C" so that their symbols have the plain C names that callers
// compiled against the FFmpeg headers refer to. A function the program uses without an entry in
// the table gets no definition here, and shows up as an undefined symbol when a program that does
// not link FFmpeg is linked.
ORV_FF_FUNCTIONS(ORV_FF_FORWARD)
#undef ORV_FF_FORWARD
}
