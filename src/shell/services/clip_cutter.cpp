#include "shell/services/clip_cutter.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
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
    const bool video = !cut.have_video && caps_kind_is(pad, "video/");
    const bool audio = !video && !cut.have_audio && caps_kind_is(pad, "audio/");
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

// The temporary file beside the output, removed unless it was renamed.
class TempBeside {
public:
    // Created exclusively with an ordinary file's mode (the umask applies).
    static Result<TempBeside> create(const fs::path& output) {
        std::string name = output.filename().string();
        if (name.size() > 200) name.resize(200);
        for (int attempt = 0;; ++attempt) {
            char suffix[16];
            g_snprintf(suffix, sizeof suffix, "%08x", g_random_int());
            std::string path = (output.parent_path() / ("." + name + ".tarnel-" + suffix)).string();
            platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd.get() >= 0) return TempBeside(path);
            if (errno != EEXIST || attempt == 16) return fail(failure(platform::os_error_text(errno)));
        }
    }
    TempBeside(TempBeside&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempBeside& operator=(TempBeside&&) = delete;
    ~TempBeside() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

    // Syncs the file and renames it over `output`.
    Status publish(const fs::path& output) {
        platform::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0 || ::fsync(fd.get()) != 0) return fail(failure(platform::os_error_text(errno)));
        // A clip saved over an older file keeps that file's mode.
        if (struct stat old {}; ::stat(output.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
                                ::fchmod(fd.get(), old.st_mode & 07777) != 0)
            return fail(failure(platform::os_error_text(errno)));
        if (::rename(path_.c_str(), output.c_str()) != 0) return fail(failure(platform::os_error_text(errno)));
        path_.clear();
        (void)platform::sync_dir(output.parent_path());
        return {};
    }

private:
    explicit TempBeside(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

Status check_request(const ClipRequest& r) {
    if (!std::isfinite(r.start) || !std::isfinite(r.end) || r.start < 0 || r.end <= r.start)
        return fail(failure("the end of the range must come after its start"));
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

Result<std::string> file_uri(const fs::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        std::string text = error ? error->message : "invalid path";
        g_clear_error(&error);
        return fail(failure(text));
    }
    std::string out(uri);
    g_free(uri);
    return out;
}

GstClockTime to_clock(double seconds) { return static_cast<GstClockTime>(std::llround(seconds * GST_SECOND)); }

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
        const auto idle = Clock::now() - Clock::time_point(Clock::duration(cut.last_write.load()));
        if (idle > options.stall_timeout)
            return fail(failure("nothing was written for " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                   options.stall_timeout).count()) + " s"));
        MessagePtr message(gst_bus_timed_pop_filtered(bus.get(), 100 * GST_MSECOND, types));
        if (!message) continue;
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
    auto uri = file_uri(request.source);
    if (!uri) return fail(uri.error());
    auto temp = TempBeside::create(request.output);
    if (!temp) return fail(temp.error());

    ElementPtr pipeline(gst_pipeline_new("clip"));
    GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
    GstElement* mux = gst_element_factory_make("webmmux", nullptr);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    if (!pipeline || !decoder || !mux || !sink) {
        for (GstElement* e : {decoder, mux, sink})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        return fail(failure("the GStreamer elements uridecodebin, webmmux or filesink are missing"));
    }
    g_object_set(decoder, "uri", uri->c_str(), nullptr);
    g_object_set(sink, "location", temp->path().c_str(), "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), decoder, mux, sink, nullptr);
    if (!gst_element_link(mux, sink)) return fail(failure("could not link the muxer to the file"));

    Cut cut;
    cut.pipeline = pipeline.get();
    cut.mux = mux;
    cut.range_start = to_clock(request.start);
    cut.range_end = to_clock(request.end);
    cut.last_write.store(Clock::now().time_since_epoch().count());
    GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_BUFFER, note_write, &cut, nullptr);
    gst_object_unref(sink_pad);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(on_pad_added), &cut);
    g_signal_connect(decoder, "no-more-pads", G_CALLBACK(on_no_more_pads), &cut);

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
    return temp->publish(request.output);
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
