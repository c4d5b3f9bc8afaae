/*
 * Tests clip cutting end to end on real media: GStreamer generates small sources, cut_clip cuts
 * them, and the results are checked by stream discovery, by comparing decoded frames and by
 * listing the output folder. The generated fixtures are shared by the whole suite, so tests may
 * only read them and write into temporary folders of their own. Refusals are checked twice, by a
 * part of the error text and by what is left on disk. The last tests run a cut on a second thread
 * and then through the service table, as the page would.
 */
#include <arpa/inet.h>
#include <cmath>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <future>
#include <map>
#include <set>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "shell/services/clip_cutter.h"

namespace tarnel::services {
namespace {

struct TempDir : tarnel::testing::ScratchDir {
    TempDir() : ScratchDir("tarnel-clip") {}
};

// Fixture sources: 3 s of moving test picture and/or a tone. The video moves
// 4 px a frame, so frames a moment apart differ visibly.
constexpr const char* kVideo =
    "videotestsrc num-buffers=90 pattern=smpte horizontal-speed=4 ! "
    "video/x-raw,framerate=30/1,width=320,height=240 ! ";
// 150 buffers of 960 samples are 144000 samples, which at 48000 a second make 3 s, the same length
// as 90 video frames at 30 a second.
constexpr const char* kAudio =
    "audiotestsrc num-buffers=150 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! ";

// The two flags say which streams the source has, and a clip cut from it is expected to have the
// same ones.
struct Fixture {
    const char* name;
    std::string pipeline;  // ends in a filesink named "sink"
    bool video;
    bool audio;
};

// Other tests pick entries by index (0, 1 and 2), so the order must stay. In the first two the
// muxer is named, so that the audio branch written after the filesink can link back to it.
const Fixture kFixtures[] = {
    {"vp8-opus.webm",
     std::string(kVideo) + "vp8enc deadline=1 ! webmmux name=mux ! filesink name=sink " + kAudio + "opusenc ! mux.",
     true, true},
    {"h264-aac.mp4",
     std::string(kVideo) + "openh264enc ! h264parse ! mp4mux name=mux ! filesink name=sink " + kAudio +
         "avenc_aac ! aacparse ! mux.",
     true, true},
    {"video-only.webm", std::string(kVideo) + "vp8enc deadline=1 ! webmmux ! filesink name=sink", true, false},
    {"audio-only.webm", std::string(kAudio) + "opusenc ! webmmux ! filesink name=sink", false, true},
};

class ClipCutter : public ::testing::Test {
protected:
    // GStreamer must be initialised before any pipeline is built, and this runs once before the
    // first test of the suite.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // Runs a fixture pipeline into `path` (the path is set as a property, not
    // written into the description).
    static void make(const Fixture& fixture, const fs::path& path) {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(fixture.pipeline.c_str(), &error);
        ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
        // The lookup returns a new reference, which is released once the path is set.
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        g_object_set(sink, "location", path.c_str(), nullptr);
        gst_object_unref(sink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        // Waits up to 30 s for either outcome. End of stream arrives only after the muxer has
        // finished the file; an error ends the wait early and fails the check below.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS) << fixture.name;
        gst_message_unref(message);
        gst_object_unref(bus);
        // A pipeline has to be brought to the null state before its last reference goes. This also
        // closes the output file.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // The fixtures, made once for the whole suite.
    static const fs::path& fixture_path(const Fixture& fixture) {
        // Both statics live until the program exits, so the files outlast the test that first
        // asked for them.
        static TempDir dir;
        static std::map<std::string, fs::path> made;
        auto it = made.find(fixture.name);
        // A fixture is made on first request, so running a single test builds only what it uses.
        if (it == made.end()) {
            fs::path path = dir.path() / fixture.name;
            make(fixture, path);
            it = made.emplace(fixture.name, path).first;
        }
        // The reference stays valid for callers, because inserting into a std::map does not move
        // existing entries.
        return it->second;
    }
};

// The defaults also stand for a file that could not be examined, so such a file fails the duration
// check instead of crashing the test.
struct Discovered {
    double duration = 0;
    bool video = false;
    bool audio = false;
};

Discovered discover(const fs::path& path) {
    Discovered out;
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, nullptr);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, nullptr);
    g_free(uri);
    if (info) {
        // GStreamer counts in nanoseconds; the cast comes before the division to keep the
        // fraction.
        out.duration = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
        GList* video = gst_discoverer_info_get_video_streams(info);
        GList* audio = gst_discoverer_info_get_audio_streams(info);
        out.video = video != nullptr;
        out.audio = audio != nullptr;
        gst_discoverer_stream_info_list_free(video);
        gst_discoverer_stream_info_list_free(audio);
        gst_discoverer_info_unref(info);
    }
    g_object_unref(discoverer);
    return out;
}

// The frame shown at `seconds`, as 64x48 grey pixels.
std::vector<guint8> frame_at(const fs::path& path, double seconds) {
    // The conversion to a URI escapes spaces, # and ?, so the path can stand inside the quoted
    // property of the description.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    const std::string description = std::string("uridecodebin uri=\"") + uri +
                                    "\" ! videoconvert ! videoscale ! video/x-raw,format=GRAY8,width=64,height=48 ! "
                                    "appsink name=out sync=false";
    g_free(uri);
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    // Pausing makes the sink decode and hold one frame without playing on. The change is
    // asynchronous, so the next call waits for it, up to 10 s.
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
    if (seconds > 0) {
        // The flush throws away the frame already held, and the accurate flag goes to the exact
        // time and not to the nearest key frame. The wait after it lets the new frame arrive.
        gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                static_cast<gint64>(std::llround(seconds * GST_SECOND)));
        gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
    }
    std::vector<guint8> pixels;
    // If no frame comes within 10 s the vector stays empty, which mean_difference treats as
    // completely different.
    if (GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(out), 10 * GST_SECOND)) {
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // At one byte a pixel and a width of 64, a multiple of 4, rows carry no padding, so
            // this is 64 x 48 = 3072 bytes.
            pixels.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return pixels;
}

double mean_difference(const std::vector<guint8>& a, const std::vector<guint8>& b) {
    // No real result can exceed 255, so 1e9 fails every upper bound. It also keeps the division
    // below from running on zero pixels.
    if (a.empty() || a.size() != b.size()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

std::string head(const fs::path& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    // A file shorter than n gives only the bytes it has, and one that cannot be opened gives an
    // empty string.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
}

const std::string kWebmMagic("\x1A\x45\xDF\xA3", 4);

TEST_F(ClipCutter, EachKindOfSourceGivesTheRangeAsWebm) {
    for (const auto& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const fs::path& source = fixture_path(fixture);
        // The clip gets a folder apart from the source, so the listing below shows exactly what
        // the cut left.
        TempDir out;
        const fs::path clip = out.path() / "clip.webm";
        auto cut = cut_clip({source, 1.0, 2.0, clip});
        ASSERT_TRUE(cut) << cut.error();
        EXPECT_EQ(head(clip, 4), kWebmMagic);
        EXPECT_EQ(names_in(out.path()), std::set<std::string>{"clip.webm"});
        const Discovered found = discover(clip);
        // The tolerance of 0.1 s is three frames at 30 a second.
        EXPECT_NEAR(found.duration, 1.0, 0.1);
        EXPECT_EQ(found.video, fixture.video);
        EXPECT_EQ(found.audio, fixture.audio);
        if (fixture.video) {
            // The clip's first frame is the source's frame at A, not one half a second off.
            const auto first = frame_at(clip, 0);
            // The comparison frame at 1.5 s is 15 frames later, by which time the picture has
            // moved 60 of its 320 pixels.
            const double at_a = mean_difference(first, frame_at(source, 1.0));
            const double later = mean_difference(first, frame_at(source, 1.5));
            // An average of 8 grey levels out of 255 leaves room for the loss of encoding again.
            // The second check demands a clear gap to the later frame, so a picture in which all
            // frames look alike could not pass.
            EXPECT_LT(at_a, 8.0);
            EXPECT_LT(at_a * 2, later);
        }
    }
}

TEST_F(ClipCutter, PathsWithSpacesMarksAndHangul) {
    TempDir dir;
    // In a URI, # starts a fragment and ? a query, so a path pasted in without escaping would be
    // cut short.
    const fs::path source = dir.path() / "내 영상 #1?.webm";
    fs::copy_file(fixture_path(kFixtures[0]), source);
    const fs::path clip = dir.path() / "구간 #2?.webm";
    auto cut = cut_clip({source, 0.5, 1.5, clip});
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(head(clip, 4), kWebmMagic);
    EXPECT_NEAR(discover(clip).duration, 1.0, 0.1);
}

struct BadCase {
    const char* what;
    std::string source;  // "{fixture}" for a good source, "{junk}" for undecodable bytes
    double start;
    double end;
    std::string output_folder;  // "" for the test's folder
    std::string cause;          // a part of the text after the prefix
};

const BadCase kBadCases[] = {
    {"end before start", "{fixture}", 2.0, 1.0, "", "after its start"},
    {"empty range", "{fixture}", 1.0, 1.0, "", "after its start"},
    {"relative source", "clip.webm", 0, 1, "", "not absolute"},
    {"missing source", "/nonexistent/tarnel/a.webm", 0, 1, "", "No such file or directory (os error 2)"},
    {"undecodable source", "{junk}", 0, 1, "", ""},
    {"missing output folder", "{fixture}", 0, 1, "missing", "No such file or directory (os error 2)"},
    {"range past the end", "{fixture}", 10, 11, "", ""},
};

TEST_F(ClipCutter, BadInputLeavesNothingAndTheOldFileUntouched) {
    for (const auto& c : kBadCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path source = c.source;
        // The fixture's path is known only at run time, so the table holds a placeholder that is
        // replaced here.
        if (c.source == "{fixture}") source = fixture_path(kFixtures[0]);
        if (c.source == "{junk}") {
            source = dir.path() / "junk.webm";
            std::ofstream(source) << "this is not a video at all";
        }
        const fs::path folder = c.output_folder.empty() ? dir.path() : dir.path() / c.output_folder;
        const fs::path output = folder / "clip.webm";
        if (c.output_folder.empty()) std::ofstream(output) << "older clip";
        // Taken after the junk source and the older clip are in place, so the later comparison
        // notices a leftover as well as a deleted file.
        const auto before = names_in(dir.path());
        auto cut = cut_clip({source, c.start, c.end, output});
        ASSERT_FALSE(cut);
        // rfind with position 0 looks only at the start, so this tests for a prefix. The length
        // check further down makes sure that some cause follows it.
        EXPECT_EQ(cut.error().rfind(kClipFailed, 0), 0u) << cut.error();
        EXPECT_NE(cut.error().find(c.cause), std::string::npos) << cut.error();
        EXPECT_GT(cut.error().size(), kClipFailed.size());
        EXPECT_EQ(names_in(dir.path()), before);
        if (c.output_folder.empty()) {
            // Up to 100 bytes are read although the old text has only 10, so anything appended to
            // it would show too.
            EXPECT_EQ(head(output, 100), "older clip");
        }
    }
}

TEST_F(ClipCutter, AStalledCutIsGivenUp) {
    TempDir dir;
    const fs::path output = dir.path() / "clip.webm";
    ClipOptions stalled;
    // With no waiting time allowed, a cut of a good source counts as stalled, so the test needs no
    // source that really hangs.
    stalled.stall_timeout = std::chrono::milliseconds(0);
    auto cut = cut_clip({fixture_path(kFixtures[1]), 0, 2, output}, stalled);
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find("nothing was written"), std::string::npos) << cut.error();
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// A loopback listener that counts the connections made to it.
class Listener {
public:
    // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname then
    // reads it back. Parallel test runs therefore do not collide.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The kernel completes connections into the backlog by itself, so a caller is noticed
        // although accept is never called.
        EXPECT_EQ(::listen(fd_, 16), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    // Whether a connection is waiting to be accepted.
    bool was_called() const {
        // A pending connection makes the listening socket readable. The wait of up to 200 ms also
        // catches one that arrives slightly late.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 200) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct PlaylistCase {
    const char* what;
    const char* text;  // "{url}" stands for the segment's address on the listener
};
const PlaylistCase kPlaylists[] = {
    {"HLS", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n{url}\n"
            "#EXTINF:10.0,\n{url}?2\n#EXT-X-ENDLIST\n"},
    {"DASH", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
             "mediaPresentationDuration=\"PT10S\" minBufferTime=\"PT1S\" "
             "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period><AdaptationSet mimeType=\"video/webm\">"
             "<Representation id=\"1\" bandwidth=\"100000\" codecs=\"vp8\" width=\"320\" height=\"240\">"
             "<BaseURL>{url}</BaseURL></Representation></AdaptationSet></Period></MPD>\n"},
};

TEST_F(ClipCutter, APlaylistNamedLikeAVideoFetchesNothing) {
    for (const auto& c : kPlaylists) {
        SCOPED_TRACE(c.what);
        Listener listener;
        TempDir dir;
        std::string text = c.text;
        const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/seg.webm";
        // The HLS text holds the placeholder twice. The loop ends because the inserted address
        // does not contain it.
        for (auto at = text.find("{url}"); at != std::string::npos; at = text.find("{url}"))
            text.replace(at, 5, url);
        // The ending promises a video while the content is a playlist, so a check on the file name
        // alone would let it through.
        const fs::path source = dir.path() / "movie.mp4";
        std::ofstream(source) << text;
        auto cut = cut_clip({source, 0, 1, dir.path() / "clip.webm"});
        ASSERT_FALSE(cut);
        EXPECT_NE(cut.error().find("streaming playlist"), std::string::npos) << cut.error();
        // The error text alone would not show that nothing was fetched before the refusal, so the
        // socket is asked as well.
        EXPECT_FALSE(listener.was_called());
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"movie.mp4"});
    }
}

// An MJPEG AVI of 64 x 64 frames whose sizes are rewritten to 16000 x 16000
// in the AVI header, in the frames' own headers, or in both: a tiny file
// whose decoded frames would take gigabytes.
fs::path oversized_avi(const fs::path& dir, bool in_header, bool in_frames) {
    // The flags go into the name, for example big-hf.avi with both set or big-f.avi with only the
    // frames changed.
    const fs::path path = dir / (std::string("big-") + (in_header ? "h" : "") + (in_frames ? "f" : "") + ".avi");
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=10 ! video/x-raw,width=64,height=64,framerate=10/1 ! jpegenc ! avimux ! "
        "filesink name=sink",
        &error);
    EXPECT_NE(pipeline, nullptr) << (error ? error->message : "");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_object_set(sink, "location", path.c_str(), nullptr);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_message_unref(gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);

    // The file is written back from this copy, so it has to fit into 1 MiB whole; ten small JPEG
    // frames stay far below that.
    std::string bytes = head(path, 1 << 20);
    // AVI numbers are little-endian: 16000 is 0x3E80 and becomes the bytes 80 3E 00 00.
    auto put_le32 = [&bytes](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    if (in_header) {
        const auto avih = bytes.find("avih");
        const auto strf = bytes.find("strf");
        EXPECT_NE(avih, std::string::npos);
        EXPECT_NE(strf, std::string::npos);
        // The 8 skips the chunk's four-letter name and its four-byte length. Width and height then
        // lie 32 and 36 bytes into the main header, and 4 and 8 bytes into the stream format,
        // after its own size field.
        put_le32(avih + 8 + 32, 16000);  // dwWidth, dwHeight
        put_le32(avih + 8 + 36, 16000);
        put_le32(strf + 8 + 4, 16000);   // biWidth, biHeight
        put_le32(strf + 8 + 8, 16000);
    }
    if (in_frames) {
        int frames = 0;
        // FF C0 opens a baseline JPEG frame header. Two marker bytes, two of length and one of
        // precision come first, so height is at 5 and 6 and width at 7 and 8, high byte first.
        // Compressed image data cannot contain this pair, because JPEG puts a zero after each FF
        // there.
        for (auto at = bytes.find("\xFF\xC0"); at != std::string::npos; at = bytes.find("\xFF\xC0", at + 2)) {
            bytes[at + 5] = bytes[at + 7] = static_cast<char>(0x3E);  // 16000 = 0x3E80, height then width
            bytes[at + 6] = bytes[at + 8] = static_cast<char>(0x80);
            ++frames;
        }
        // One header per frame is expected; another count would mean that a frame was missed or
        // that unrelated bytes were overwritten.
        EXPECT_EQ(frames, 10);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

long peak_rss_kib() {
    // On Linux this is the highest resident size of the whole process so far, in KiB. It never
    // falls, so a difference shows only growth past every earlier peak.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(ClipCutter, FramesPastTheBoundAreRefusedBeforeTheyAreDecoded) {
    // The remaining combination, with both sizes small, is an ordinary video and has nothing to
    // refuse.
    const std::pair<bool, bool> kWhere[] = {{true, true}, {true, false}, {false, true}};
    for (const auto& [in_header, in_frames] : kWhere) {
        SCOPED_TRACE(std::string("header ") + (in_header ? "big" : "small") + ", frames " + (in_frames ? "big" : "small"));
        TempDir dir;
        const fs::path source = oversized_avi(dir.path(), in_header, in_frames);
        // Measured after the source is made, so the memory of that pipeline is already in the
        // baseline. A decoded frame of 16000 x 16000 x 1.5 bytes is about 366 MiB: the 200 MiB
        // bound rules out even one, and the 600 MiB bound allows one but not two.
        const long before = peak_rss_kib();
        auto cut = cut_clip({source, 0, 1, dir.path() / "clip.webm"});
        ASSERT_FALSE(cut);
        EXPECT_NE(cut.error().find("too large"), std::string::npos) << cut.error();
        // One decoded frame is 384 MB: none when the container declares the
        // size, at most the one a decoder makes room for while it stops when
        // only the frames do (ten frames through the encoders took gigabytes).
        EXPECT_LT(peak_rss_kib() - before, (in_header ? 200 : 600) * 1024);
        EXPECT_EQ(names_in(dir.path()).size(), 1u);
    }
}

TEST_F(ClipCutter, OddArgumentsAreRefusedOrClamped) {
    TempDir dir;
    const fs::path source = fixture_path(kFixtures[2]);
    // A NUL would end the name early: refused, nothing written.
    const fs::path cut_name = dir.path() / std::string("clip.webm\0.txt", 14);
    // The name was built with an explicit length of 14, which is 9 characters, the NUL and 4 more.
    // Without that length the string would have ended at clip.webm and the test would check
    // nothing.
    auto refused = cut_clip({source, 0, 1, cut_name});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("NUL"), std::string::npos) << refused.error();
    EXPECT_TRUE(names_in(dir.path()).empty());
    // An end far past the video means its end, whatever its size.
    for (double end : {100.0, 1e300, 1.7976931348623157e308}) {
        // Converted to nanoseconds, 1e300 seconds is far beyond 64 bits, and the largest double
        // overflows to infinity, so the end has to be limited before it becomes an integer.
        SCOPED_TRACE(end);
        const fs::path clip = dir.path() / "tail.webm";
        // The source is 3 s long, so starting at 2 s leaves 1 s. Each round uses the same output
        // name, so from the second one on the cut also replaces an existing clip.
        auto cut = cut_clip({source, 2.0, end, clip});
        ASSERT_TRUE(cut) << cut.error();
        EXPECT_NEAR(discover(clip).duration, 1.0, 0.1);
    }
}

TEST_F(ClipCutter, NothingIsSeenBesideTheOutputWhileACutRuns) {
    TempDir dir;
    const fs::path clip = dir.path() / "clip.webm";
    // The launch policy must be async: a deferred task would never report ready and the loop below
    // would not end. The lambda borrows dir and clip, which are declared earlier and so outlive
    // the future.
    auto running = std::async(std::launch::async, [&] { return cut_clip({fixture_path(kFixtures[1]), 0, 3, clip}); });
    std::set<std::string> seen;
    // The folder is listed about every 2 ms. The final name may already be seen when the clip has
    // been published but the call has not yet returned, which is why the check below accepts it.
    while (running.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        for (const auto& name : names_in(dir.path())) seen.insert(name);
    auto cut = running.get();
    ASSERT_TRUE(cut) << cut.error();
    // A crash at any moment of the cut would have left none of these.
    EXPECT_TRUE(seen.empty() || seen == std::set<std::string>{"clip.webm"}) << *seen.begin();
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"clip.webm"});
}

TEST_F(ClipCutter, AQuittingProgramStopsTheCut) {
    TempDir dir;
    ClipOptions options;
    // The flag is shared and atomic, since this thread sets it while the cut reads it on another.
    options.cancel = std::make_shared<std::atomic<bool>>(false);
    auto running = std::async(std::launch::async, [&] {
        return cut_clip({fixture_path(kFixtures[1]), 0, 3, dir.path() / "clip.webm"}, options);
    });
    // This may happen before the cut has begun or part of the way through; both must end with the
    // same refusal and an empty folder.
    options.cancel->store(true);
    auto cut = running.get();
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find("closing"), std::string::npos) << cut.error();
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// The service as the page calls it: arguments through the framework's texts,
// the cut on the worker.
std::pair<bool, std::string> call_service(const shell::ServiceTable& table, const std::string& body) {
    // Turns the callback into a blocking call. The handler has to answer exactly once: without an
    // answer the wait below would not end, and a second one would make set_value throw.
    std::promise<shell::ReplyResult> answer;
    auto future = answer.get_future();
    const shell::ServiceHandler* handler = table.find("media/cut_clip");
    if (!handler) return {false, "no handler"};
    (*handler)(shell::Call{"media/cut_clip", body, false, {}},
               [&answer](shell::ReplyResult reply) { answer.set_value(std::move(reply)); });
    auto reply = future.get();
    // The flag tells whether the text is the reply's body or the error.
    return reply ? std::pair{true, reply->body} : std::pair{false, reply.error()};
}

TEST_F(ClipCutter, ServiceReadsItsArgumentsAndAnswersNull) {
    shell::ServiceTable table;
    register_media_service(table, std::make_shared<platform::BlockingPool>(1));
    TempDir dir;
    const std::string source = fixture_path(kFixtures[2]).string();
    const std::string output = (dir.path() / "out.webm").string();

    // The faults are a missing start, a start given as a string, a missing output and a numeric
    // path. The paths are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes.
    const std::pair<std::string, std::string> kArgFaults[] = {
        {R"({"path":")" + source + R"(","end":2,"output":")" + output + R"("})",
         "invalid args `start` for command `cut_clip`: "},
        {R"({"path":")" + source + R"(","start":"1","end":2,"output":")" + output + R"("})",
         "invalid args `start` for command `cut_clip`: "},
        {R"({"path":")" + source + R"(","start":1,"end":2})", "invalid args `output` for command `cut_clip`: "},
        {R"({"path":7,"start":1,"end":2,"output":")" + output + R"("})",
         "invalid args `path` for command `cut_clip`: "},
    };
    for (const auto& [body, prefix] : kArgFaults) {
        auto [ok, text] = call_service(table, body);
        EXPECT_FALSE(ok);
        // Only the beginning is compared, up to the name of the faulty argument and the command;
        // the wording of the reason after it is left open.
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    }
    auto [ok, text] = call_service(
        table, R"({"path":")" + source + R"(","start":0.5,"end":1.25,"output":")" + output + R"("})");
    ASSERT_TRUE(ok) << text;
    // A successful cut has no value to return, so the body is the JSON word null.
    EXPECT_EQ(text, "null");
    // From 0.5 to 1.25 is 0.75 s, which shows that fractional times get through the JSON arguments
    // intact.
    EXPECT_NEAR(discover(output).duration, 0.75, 0.1);
}

}  // namespace
}  // namespace tarnel::services
