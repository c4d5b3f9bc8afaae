// Start-up: launch files, single instance, the built-in context on its own
// thread, the loopback server with the command dispatcher, the window (or the
// headless test mode), and the main loop.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>
#include <openssl/rand.h>

#include "app_config.h"
#include "commands.h"
#include "compress_child.h"
#include "dispatch.h"
#include "json/value.h"
#include "launch.h"
#include "pdf_excel.h"
#include "platform/app_folders.h"
#include "platform/os_error.h"
#include "program_wiring.h"
#include "shell/assets.h"
#include "shell/port_file.h"
#include "shell/server.h"
#include "shell/services/updater.h"
#include "shell/single_instance.h"
#include "user_fonts.h"

namespace tarnel {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct Options {
    bool test_mode = false;
    bool window = true;
};

Options read_options(int argc, char** argv) {
    Options o;
    bool window_flag = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--test-mode") == 0) o.test_mode = true;
        if (std::strcmp(argv[i], "--window") == 0) window_flag = true;
    }
    o.window = !o.test_mode || window_flag;
    return o;
}

// Every connection of the loopback server is a descriptor: the soft limit
// goes up to the hard one, so the usual 1,024 is not what bounds it.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string random_key() {
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        std::fputs("fatal: no system random source\n", stderr);
        std::exit(101);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : raw) {
        key.push_back(hex[b >> 4]);
        key.push_back(hex[b & 15]);
    }
    return key;
}

// What the context thread hands back: the built-in configuration is already
// literal data; building it checks that the embedded page is there.
struct AppContext {
    std::size_t asset_count = 0;
    bool has_page = false;
};

AppContext generate_app_context() {
    AppContext ctx;
    ctx.asset_count = shell::embedded_assets().size();
    ctx.has_page = shell::find_asset("/index.html") != nullptr;
    return ctx;
}

// Builds the context on a thread with exactly 8 MiB of stack, ignoring any
// environment setting, and waits for it.
AppContext build_context_on_own_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackBytes);
    struct Job {
        AppContext ctx;
        bool ok = false;
    } job;
    pthread_t thread;
    const int err = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                j->ctx = generate_app_context();
                j->ok = true;
            } catch (...) {
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        std::cerr << "fatal: unable to create thread with 8MiB stack: " << platform::os_error_text(err) << "\n";
        std::exit(101);
    }
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.ok) {
        std::cerr << "fatal: the generated application context failed during its creation\n";
        std::exit(101);
    }
    return job.ctx;
}

// The user's fonts folder with its guide (the embedded one), or none when it
// cannot be made: the embedded fonts still serve.
std::filesystem::path user_fonts_folder(const platform::AppFolders& folders) {
    std::string guide;
    if (const shell::Asset* asset = shell::find_asset("/fonts/README.txt")) {
        if (auto text = shell::decompress(*asset)) guide = std::move(*text);
    }
    auto dir = user_fonts::prepare(folders, guide);
    if (!dir) {
        std::cerr << "tarnel: warning: fonts folder: " << dir.error() << "\n";
        return {};
    }
    return *dir;
}

std::string current_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : launch::utf8_lossy(cwd.string());
}

int app_main(int argc, char** argv) {
    // The bounded child that runs one compression for the host.
    if (argc == 3 && argv[1] == compress::kCompressWorkerFlag) return compress::run_compress_worker(argv[2]);
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    // libturbojpeg reads these and would change the compressor's JPEG form.
    for (const char* name : {"TJ_OPTIMIZE", "TJ_ARITHMETIC", "TJ_RESTART", "TJ_PROGRESSIVE"}) ::unsetenv(name);
    const Options options = read_options(argc, argv);
    std::vector<std::string> args(argv, argv + argc);
    const std::string cwd = current_folder();

    launch::LaunchFiles launch_files;
    launch_files.append(launch::collect_launch_files(args, cwd));
    CommandContext command_context{platform::AppFolders::for_current_user(), launch_files, options.test_mode};
    if (auto root = command_context.folders.root(); !root) {
        std::cerr << "fatal: " << root.error() << "\n";
        return 101;
    }

    ProgramWiring wiring(options.test_mode, options.window, argc, argv);
    // A later launch hands its files to the running instance and ends.
    shell::SecondLaunchHandler on_second_instance = [&](shell::SecondLaunch launch) {
        auto paths = launch::collect_launch_files(launch.argv, launch.cwd);
        if (!paths.empty()) {
            launch_files.append(std::move(paths));
            if (auto* events = wiring.events()) events->emit("open-files-available", "null");
        }
        wiring.bring_main_window_forward();
    };
    auto claim = shell::claim_single_instance(command_context.folders.root_path(), {args, cwd}, on_second_instance);
    if (!claim) {
        std::cerr << "tarnel: single-instance check failed: " << claim.error() << "\n";
    } else if (!claim->primary) {
        return 0;
    }

    if (claim && claim->primary) wiring.set_before_restart([&claim] { claim->primary->release(); });

    // Work folders of an engine whose host was killed (the document, maybe a
    // vault file's plain bytes) go now that their owner is gone.
    pdf_excel::remove_stale_work_dirs(platform::temp_root());
    // So do a killed update's download and unpacked folders.
    {
        std::error_code ec;
        services::remove_update_leftovers(std::filesystem::read_symlink("/proc/self/exe", ec));
    }

    const AppContext app_context = build_context_on_own_thread();
    if (!app_context.has_page) std::cerr << "tarnel: warning: the embedded page is missing\n";

    dispatch::Dispatcher dispatcher(command_table(command_context));
    auto commands = [&dispatcher](shell::Call call, shell::Responder respond) {
        dispatcher.dispatch(std::move(call), std::move(respond));
    };
    wiring.register_services(command_context.folders);

    const std::string key = random_key();
    // Test mode keeps the port too: a restart on the same data folder keeps the
    // page's origin and with it the page's local storage.
    const int wanted = shell::read_saved_port(command_context.folders.root_path());
    shell::ServerOptions server_options{.key = key, .port = wanted, .test_mode = options.test_mode,
                                        .fonts_dir = user_fonts_folder(command_context.folders)};
    auto server = shell::Server::start(server_options, commands, wiring.services());
    if (!server && wanted != 0) {
        server_options.port = 0;
        server = shell::Server::start(server_options, commands, wiring.services());
    }
    if (!server) {
        std::cerr << "fatal: the application could not be run: " << server.error() << "\n";
        return 101;
    }
    if ((*server)->port() != wanted)
        shell::save_port(command_context.folders.root_path(), (*server)->port());
    wiring.attach_server(**server);

    if (options.test_mode) {
        (*server)->add_test_route("/test/second-launch", [&](shell::HttpRequest request, auto respond) {
            auto body = json::parse(request.body);
            shell::SecondLaunch launch;
            if (body && body->kind() == json::Kind::Object) {
                auto reader = json::RecordReader::open(*body, "SecondLaunch", {"argv", "cwd"}, false);
                if (reader) {
                    if (auto* list = reader->find("argv"); list && list->kind() == json::Kind::Array &&
                                                           !list->is_byte_array())
                        for (const auto& a : list->elements())
                            if (a.kind() == json::Kind::String) launch.argv.push_back(a.string());
                    if (auto cwd_text = reader->optional_text("cwd"); cwd_text && *cwd_text)
                        launch.cwd = **cwd_text;
                }
            }
            on_second_instance(std::move(launch));
            respond(shell::HttpResponse::json("null"));
        });
    }

    const std::string page_url = (*server)->origin() + "/?key=" + key;
    if (auto opened = wiring.open_main_window(page_url, key, command_context.folders); !opened) {
        std::cerr << "fatal: the application could not be run: " << opened.error() << "\n";
        return 101;
    }
    if (options.test_mode) {
        std::cout << "TARNEL_URL " << page_url << std::endl;
        wiring.quit_when_stdin_closes();
    }
    const int exit_code = wiring.run();
    if (claim && claim->primary) claim->primary->release();
    return exit_code;
}

}  // namespace
}  // namespace tarnel

int main(int argc, char** argv) { return tarnel::app_main(argc, argv); }
