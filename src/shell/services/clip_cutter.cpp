#include "shell/services/clip_cutter.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gst/gst.h>

#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "shell/services/service_args.h"

namespace tarnel::services {

namespace {

using Clock = std::chrono::steady_clock;

std::string failure(std::string_view cause) { return std::string(kClipFailed) + std::string(cause); }

unsigned core_count() { return std::max(1u, std::thread::hardware_concurrency()); }

Status gst_ready() {
    static std::once_flag once;
    static std::string init_error;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            init_error = error ? error->message : "GStreamer could not be initialised";
            g_clear_error(&error);
        }
    });
    if (!init_error.empty()) return fail(failure(init_error));
    return {};
}

struct ElementUnref {
    void operator()(GstElement* element) const {
        if (element) gst_object_unref(element);
    }
};
using ElementPtr = std::unique_ptr<GstElement, ElementUnref>;

struct BusUnref {
    void operator()(GstBus* bus) const {
        if (bus) gst_object_unref(bus);
    }
};

struct MessageUnref {
    void operator()(GstMessage* message) const {
        if (message) gst_message_unref(message);
    }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

constexpr const char* kNoMorePads = "tarnel-no-more-pads";
constexpr const char* kRefused = "tarnel-refused";

// decodebin's answers to "autoplug-select" (its enum is not in a public header).
enum AutoplugSelect : gint { kAutoplugTry = 0, kAutoplugSkip = 2 };

// Clocks past this many seconds (about 31 years) mean "to the end": llround
// of larger values would overflow.
constexpr double kLatestSecond = 1e9;

// One decoded stream of the source: its buffers are dropped until the range's
// seek has flushed it, so the clip starts at A.
struct DecodedStream {
    struct Cut* cut = nullptr;
    GstPad* pad = nullptr;  // owned reference
    std::atomic<bool> released{false};  // set by the seek's flush, read by the streaming thread
};

// What the streaming threads and the worker share during one cut.
struct Cut {
    GstElement* pipeline = nullptr;  // owned by the caller
    GstElement* mux = nullptr;
    std::mutex mutex;                // guards the fields below it
    bool have_video = false;
    bool have_audio = false;
    std::vector<std::unique_ptr<DecodedStream>> streams;
    std::string build_error;
    std::string refusal;             // why the source was refused, first reason only

    std::uint64_t max_frame_pixels = 0;  // fixed before the pipeline starts
    GstClockTime range_start = 0;  // fixed before the pipeline starts
    GstClockTime range_end = 0;
    std::atomic<guint32> seek_seqnum{GST_SEQNUM_INVALID};
    std::atomic<long> buffers_in_range{0};
    std::atomic<Clock::rep> last_write{0};

    ~Cut() {
        for (auto& stream : streams)
            if (stream->pad) gst_object_unref(stream->pad);
    }
};

GstPadProbeReturn hold_until_seek(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* stream = static_cast<DecodedStream*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (!stream->released && GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP &&
            gst_event_get_seqnum(event) == stream->cut->seek_seqnum.load()) {
            stream->released = true;
            return GST_PAD_PROBE_OK;
        }
        // The source's own end comes before the range is asked for.
        if (!stream->released && GST_EVENT_TYPE(event) == GST_EVENT_EOS) return GST_PAD_PROBE_DROP;
        return GST_PAD_PROBE_OK;
    }
    if (!stream->released) return GST_PAD_PROBE_DROP;
    // A seek past the end gives the last frames before it; they are not the range.
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info); buffer && GST_IS_BUFFER(buffer)) {
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        const GstClockTime duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0;
        if (GST_CLOCK_TIME_IS_VALID(pts) &&
            (pts >= stream->cut->range_end || pts + std::max<GstClockTime>(duration, 1) <= stream->cut->range_start))
            return GST_PAD_PROBE_DROP;
    }
    stream->cut->buffers_in_range.fetch_add(1);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn note_write(GstPad*, GstPadProbeInfo*, gpointer data) {
    static_cast<Cut*>(data)->last_write.store(Clock::now().time_since_epoch().count());
    return GST_PAD_PROBE_OK;
}

// Adds the named elements to the pipeline and links them in order; answers
// the chain's first element, or null with the cause in `error`.
GstElement* add_chain(GstElement* pipeline, std::initializer_list<const char*> factories,
                      std::vector<GstElement*>& out, std::string& error) {
    for (const char* factory : factories) {
        GstElement* element = gst_element_factory_make(factory, nullptr);
        if (!element) {
            error = std::string("the GStreamer element ") + factory + " is missing";
            return nullptr;
        }
        gst_bin_add(GST_BIN(pipeline), element);
        if (!out.empty() && !gst_element_link(out.back(), element)) {
            error = std::string("could not link ") + factory;
            return nullptr;
        }
        out.push_back(element);
    }
    return out.front();
}

// Builds the encoder branch of one kind into the muxer; answers its first
// element, or null with the cause in `cut.build_error`.
GstElement* add_encoder_branch(Cut& cut, bool video) {
    std::vector<GstElement*> chain;
    std::string error;
    GstElement* first = video ? add_chain(cut.pipeline, {"queue", "videoconvert", "vp8enc"}, chain, error)
                              : add_chain(cut.pipeline, {"queue", "audioconvert", "audioresample", "opusenc"},
                                          chain, error);
    if (!first) {
        cut.build_error = error;
        return nullptr;
    }
    GstElement* encoder = chain.back();
    if (video) {
        g_object_set(encoder, "deadline", static_cast<gint64>(1), "cpu-used", 4, "threads",
                     static_cast<gint>(core_count()), nullptr);
    }
    GstPad* mux_pad = gst_element_request_pad_simple(cut.mux, video ? "video_%u" : "audio_%u");
    GstPad* encoder_pad = gst_element_get_static_pad(encoder, "src");
    const bool linked = mux_pad && encoder_pad && gst_pad_link(encoder_pad, mux_pad) == GST_PAD_LINK_OK;
    if (encoder_pad) gst_object_unref(encoder_pad);
    if (mux_pad) gst_object_unref(mux_pad);
    if (!linked) {
        cut.build_error = std::string("the muxer took no ") + (video ? "video" : "audio") + " stream";
        return nullptr;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) gst_element_sync_state_with_parent(*it);
    return first;
}

GstElement* add_fakesink(Cut& cut) {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink) return nullptr;
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(cut.pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    return sink;
}

// Records why the source is refused (the first reason stays) and wakes the
// worker, which stops the pipeline.
void refuse(Cut& cut, std::string reason) {
    {
        std::lock_guard lock(cut.mutex);
        if (!cut.refusal.empty()) return;
        cut.refusal = std::move(reason);
    }
    gst_element_post_message(cut.pipeline, gst_message_new_application(GST_OBJECT(cut.pipeline),
                                                                       gst_structure_new_empty(kRefused)));
}

// The largest frame the caps name, in pixels (0 when they name no fixed size).
std::uint64_t frame_pixels(const GstCaps* caps) {
    std::uint64_t largest = 0;
    for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        int width = 0, height = 0;
        if (gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) &&
            width > 0 && height > 0)
            largest = std::max(largest, static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
    }
    return largest;
}

std::string oversized(std::uint64_t pixels, const Cut& cut) {
    return "the video's frames are too large (" + std::to_string(pixels) + " pixels, at most " +
           std::to_string(cut.max_frame_pixels) + ")";
}

constexpr std::string_view kNotLocal =
    "the file is a streaming playlist or names network sources, not a local video";

bool is_playlist(const GstCaps* caps) {
    for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
        const char* name = gst_structure_get_name(gst_caps_get_structure(caps, i));
        for (const char* playlist : {"application/x-hls", "application/dash+xml", "application/vnd.ms-sstr+xml"})
            if (g_str_equal(name, playlist)) return true;
    }
    return false;
}

// Each stream decodebin finds, before it plugs anything for it: playlists
// and frames past the bound end the cut.
gboolean on_autoplug_continue(GstElement*, GstPad*, GstCaps* caps, gpointer data) {
    auto& cut = *static_cast<Cut*>(data);
    if (is_playlist(caps)) {
        refuse(cut, std::string(kNotLocal));
        return FALSE;
    }
    if (const auto pixels = frame_pixels(caps); pixels > cut.max_frame_pixels) {
        refuse(cut, oversized(pixels, cut));
        return FALSE;
    }
    return TRUE;
}

// Nothing that reads beyond the file: adaptive demuxers fetch the segments a
// playlist names, network demuxers and sources open sockets.
gint on_autoplug_select(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer data) {
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (klass && (std::strstr(klass, "Adaptive") || std::strstr(klass, "Network") || std::strstr(klass, "Source"))) {
        refuse(*static_cast<Cut*>(data), std::string(kNotLocal));
        return kAutoplugSkip;
    }
    return kAutoplugTry;
}

// A decoder announces its frames' caps and asks downstream how to allocate
// them: an oversized frame keeps its streaming thread here until the
// pipeline stops. (A decoder may still make room for one frame while it
// stops; sizes a container declares are refused before any decoder is made.)
GstPadProbeReturn hold_oversized_frames(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstCaps* caps = nullptr;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM) {
        GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
        if (!query || GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_PASS;
        gst_query_parse_allocation(query, &caps, nullptr);
    } else {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_PASS;
        gst_event_parse_caps(event, &caps);
    }
    auto& cut = *static_cast<Cut*>(data);
    const auto pixels = frame_pixels(caps);
    if (pixels <= cut.max_frame_pixels) return GST_PAD_PROBE_PASS;
    refuse(cut, oversized(pixels, cut));
    return GST_PAD_PROBE_OK;
}

void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (!klass || !std::strstr(klass, "Decoder")) return;
    gst_element_foreach_src_pad(
        element,
        [](GstElement*, GstPad* pad, gpointer cut) -> gboolean {
            gst_pad_add_probe(pad,
                              static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK |
                                                           GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                           GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM),
                              hold_oversized_frames, cut, nullptr);
            return TRUE;
        },
        data);
}

bool caps_kind_is(GstPad* pad, const char* prefix) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    bool match = false;
    if (caps && gst_caps_get_size(caps) > 0)
        match = g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), prefix);
    if (caps) gst_caps_unref(caps);
    return match;
}

// Called on a streaming thread for each decoded stream of the source: the
// first video and the first audio stream go to the encoders, the rest away.
void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
    auto& cut = *static_cast<Cut*>(data);
    std::lock_guard lock(cut.mutex);
    if (!cut.build_error.empty()) return;
    // A refused source's streams go nowhere while the worker stops the pipeline.
    const bool usable = cut.refusal.empty();
    const bool video = usable && !cut.have_video && caps_kind_is(pad, "video/");
    const bool audio = usable && !video && !cut.have_audio && caps_kind_is(pad, "audio/");
    GstElement* target = nullptr;
    if (video || audio) {
        target = add_encoder_branch(cut, video);
        if (!target) return;
        (video ? cut.have_video : cut.have_audio) = true;
        auto stream = std::make_unique<DecodedStream>();
        stream->cut = &cut;
        stream->pad = GST_PAD(gst_object_ref(pad));
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                       GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                       GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          hold_until_seek, stream.get(), nullptr);
        cut.streams.push_back(std::move(stream));
    } else {
        target = add_fakesink(cut);
        if (!target) return;
    }
    GstPad* sink = gst_element_get_static_pad(target, "sink");
    if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK && (video || audio))
        cut.build_error = "could not link a decoded stream";
    gst_object_unref(sink);
}

void on_no_more_pads(GstElement* decoder, gpointer) {
    gst_element_post_message(decoder, gst_message_new_application(
                                          GST_OBJECT(decoder), gst_structure_new_empty(kNoMorePads)));
}

// A hidden name beside the output for a file on its way there.
std::string hidden_beside(const fs::path& output) {
    std::string name = output.filename().string();
    if (name.size() > 200) name.resize(200);
    char suffix[16];
    g_snprintf(suffix, sizeof suffix, "%08x", g_random_int());
    return (output.parent_path() / ("." + name + ".tarnel-" + suffix)).string();
}

// Where the clip is written until it is complete: an unnamed file in the
// output's folder, which a crash cannot leave behind; on file systems
// without those, a hidden file beside the output, removed on failure.
class PendingClip {
public:
    // Created with an ordinary file's mode (the umask applies).
    static Result<PendingClip> create(const fs::path& output) {
        platform::UniqueFd fd(::open(output.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (fd) return PendingClip(std::move(fd), {});
        if (errno != EOPNOTSUPP && errno != EISDIR) return fail(failure(platform::os_error_text(errno)));
        for (int attempt = 0;; ++attempt) {
            std::string path = hidden_beside(output);
            fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd) return PendingClip(std::move(fd), std::move(path));
            if (errno != EEXIST || attempt == 16) return fail(failure(platform::os_error_text(errno)));
        }
    }
    PendingClip(PendingClip&& other) noexcept : fd_(std::move(other.fd_)), named_(std::move(other.named_)) {
        other.named_.clear();
    }
    PendingClip& operator=(PendingClip&&) = delete;
    ~PendingClip() {
        if (!named_.empty()) ::unlink(named_.c_str());
    }
    int fd() const { return fd_.get(); }

    // Syncs the file and puts it in place of `output`.
    Status publish(const fs::path& output) {
        if (::fsync(fd_.get()) != 0) return fail(failure(platform::os_error_text(errno)));
        // A clip saved over an older file keeps that file's mode.
        if (struct stat old {}; ::stat(output.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
                                ::fchmod(fd_.get(), old.st_mode & 07777) != 0)
            return fail(failure(platform::os_error_text(errno)));
        if (named_.empty()) {
            // Linked in as the output when there is none; else under a hidden
            // name, then renamed over the output at once.
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, output.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                (void)platform::sync_dir(output.parent_path());
                return {};
            }
            if (errno != EEXIST) return fail(failure(platform::os_error_text(errno)));
            for (int attempt = 0;; ++attempt) {
                std::string path = hidden_beside(output);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    named_ = std::move(path);
                    break;
                }
                if (errno != EEXIST || attempt == 16) return fail(failure(platform::os_error_text(errno)));
            }
        }
        if (::rename(named_.c_str(), output.c_str()) != 0) return fail(failure(platform::os_error_text(errno)));
        named_.clear();
        (void)platform::sync_dir(output.parent_path());
        return {};
    }

private:
    PendingClip(platform::UniqueFd fd, std::string named) : fd_(std::move(fd)), named_(std::move(named)) {}
    platform::UniqueFd fd_;
    std::string named_;  // the hidden file's path until it is renamed
};

Status check_request(const ClipRequest& r) {
    if (!std::isfinite(r.start) || !std::isfinite(r.end) || r.start < 0 || r.end <= r.start)
        return fail(failure("the end of the range must come after its start"));
    for (const fs::path* path : {&r.source, &r.output})
        if (path->native().find('\0') != std::string::npos)
            return fail(failure("a path holds a NUL character"));
    if (!r.source.is_absolute()) return fail(failure("the source path is not absolute: " + r.source.string()));
    if (!r.output.is_absolute() || !r.output.has_filename())
        return fail(failure("the output path is not an absolute file path: " + r.output.string()));
    struct stat st {};
    if (::stat(r.source.c_str(), &st) != 0) return fail(failure(platform::os_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return fail(failure(platform::os_error_text(EISDIR)));
    if (::stat(r.output.parent_path().c_str(), &st) != 0) return fail(failure(platform::os_error_text(errno)));
    if (!S_ISDIR(st.st_mode)) return fail(failure(platform::os_error_text(ENOTDIR)));
    return {};
}

GstClockTime to_clock(double seconds) {
    return static_cast<GstClockTime>(std::llround(std::min(seconds, kLatestSecond) * GST_SECOND));
}

// Sends the range's seek upstream from one decoded stream (the muxer refuses
// seeks, so the pipeline itself cannot be seeked).
Status seek_range(Cut& cut) {
    GstPad* pad = nullptr;
    {
        std::lock_guard lock(cut.mutex);
        if (!cut.build_error.empty()) return fail(failure(cut.build_error));
        if (cut.streams.empty()) return fail(failure("the file holds no video or audio stream"));
        pad = GST_PAD(gst_object_ref(cut.streams.front()->pad));
    }
    GstEvent* seek = gst_event_new_seek(1.0, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        GST_SEEK_TYPE_SET, cut.range_start, GST_SEEK_TYPE_SET, cut.range_end);
    cut.seek_seqnum.store(gst_event_get_seqnum(seek));
    const bool sent = gst_pad_send_event(pad, seek);
    gst_object_unref(pad);
    if (!sent) return fail(failure("the source cannot be seeked to the range"));
    return {};
}

// Waits for the end of the range, an error or a stall.
Status run_to_end(Cut& cut, const ClipOptions& options) {
    std::unique_ptr<GstBus, BusUnref> bus(gst_element_get_bus(cut.pipeline));
    const auto types = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION);
    for (;;) {
        if (options.cancel && options.cancel->load()) return fail(failure("the program is closing"));
        const auto idle = Clock::now() - Clock::time_point(Clock::duration(cut.last_write.load()));
        if (idle > options.stall_timeout)
            return fail(failure("nothing was written for " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                   options.stall_timeout).count()) + " s"));
        MessagePtr message(gst_bus_timed_pop_filtered(bus.get(), 100 * GST_MSECOND, types));
        if (!message) continue;
        // Whatever decodebin makes of a refused file, the refusal is the cause.
        {
            std::lock_guard lock(cut.mutex);
            if (!cut.refusal.empty()) return fail(failure(cut.refusal));
        }
        switch (GST_MESSAGE_TYPE(message.get())) {
            case GST_MESSAGE_ERROR: {
                GError* error = nullptr;
                gst_message_parse_error(message.get(), &error, nullptr);
                std::string text = error ? error->message : "GStreamer error";
                g_clear_error(&error);
                return fail(failure(text));
            }
            case GST_MESSAGE_EOS:
                if (cut.buffers_in_range.load() == 0) return fail(failure("the range holds no frames"));
                return {};
            case GST_MESSAGE_APPLICATION:
                if (gst_message_has_name(message.get(), kNoMorePads)) {
                    if (auto sent = seek_range(cut); !sent) return sent;
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace

Status cut_clip(const ClipRequest& request, const ClipOptions& options) {
    if (auto checked = check_request(request); !checked) return checked;
    if (auto ready = gst_ready(); !ready) return ready;
    auto pending = PendingClip::create(request.output);
    if (!pending) return fail(pending.error());

    // The file itself and nothing it names: no URI handler picks the source.
    ElementPtr pipeline(gst_pipeline_new("clip"));
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    GstElement* mux = gst_element_factory_make("webmmux", nullptr);
    GstElement* sink = gst_element_factory_make("fdsink", nullptr);
    if (!pipeline || !source || !decoder || !mux || !sink) {
        for (GstElement* e : {source, decoder, mux, sink})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        return fail(failure("the GStreamer elements filesrc, decodebin, webmmux or fdsink are missing"));
    }
    g_object_set(source, "location", request.source.c_str(), nullptr);
    g_object_set(sink, "fd", pending->fd(), "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source, decoder, mux, sink, nullptr);
    if (!gst_element_link(source, decoder)) return fail(failure("could not link the file to the decoder"));
    if (!gst_element_link(mux, sink)) return fail(failure("could not link the muxer to the file"));

    Cut cut;
    cut.pipeline = pipeline.get();
    cut.mux = mux;
    cut.max_frame_pixels = options.max_frame_pixels;
    cut.range_start = to_clock(request.start);
    cut.range_end = to_clock(request.end);
    cut.last_write.store(Clock::now().time_since_epoch().count());
    GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_BUFFER, note_write, &cut, nullptr);
    gst_object_unref(sink_pad);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(on_pad_added), &cut);
    g_signal_connect(decoder, "no-more-pads", G_CALLBACK(on_no_more_pads), &cut);
    g_signal_connect(decoder, "autoplug-continue", G_CALLBACK(on_autoplug_continue), &cut);
    g_signal_connect(decoder, "autoplug-select", G_CALLBACK(on_autoplug_select), &cut);
    g_signal_connect(decoder, "deep-element-added", G_CALLBACK(on_element_added), &cut);

    Status result;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The cause is on the bus.
        result = run_to_end(cut, options);
        if (result) result = fail(failure("the pipeline could not start"));
    } else {
        result = run_to_end(cut, options);
    }
    // Stopping closes the file and ends every streaming thread before `cut` goes.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (!result) return result;
    return pending->publish(request.output);
}

void register_media_service(shell::ServiceTable& table, std::shared_ptr<platform::BlockingPool> worker,
                            ClipOptions options) {
    table.add("media/cut_clip", [worker, options](shell::Call call, shell::Responder respond) {
        auto args = ServiceArgs::parse(call, "cut_clip");
        if (!args) return respond(fail(args.error()));
        auto path = args->text("path");
        if (!path) return respond(fail(path.error()));
        auto start = args->number("start");
        if (!start) return respond(fail(start.error()));
        auto end = args->number("end");
        if (!end) return respond(fail(end.error()));
        auto output = args->text("output");
        if (!output) return respond(fail(output.error()));
        ClipRequest request{*path, *start, *end, *output};
        worker->post([request = std::move(request), options, respond = std::move(respond)] {
            auto cut = cut_clip(request, options);
            if (!cut) return respond(fail(cut.error()));
            respond(shell::Reply::null());
        });
    });
}

}  // namespace tarnel::services
