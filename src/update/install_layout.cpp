/*
 * Turns an update package into a new folder under versions/ and points `current` at it.
 * detect_layout works out the prefix and the running version from the executable's path, and the
 * install and clean-up calls take that result. install_package goes in a fixed order: unpack into
 * a hidden partial folder, rename that to a free version name, swap the link, then delete other
 * folders. Before the swap, a failure removes only what the attempt made. The folder tree on disk
 * is the only state these calls share.
 */
#include "update/install_layout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "update/version_order.h"

namespace tarnel::update {

namespace {

// Owns the reading handle, so the many early returns of unpack_package need no clean-up of their
// own. The constructor call can yield null, which unpack_package tests before use.
struct ReadArchive {
    archive* a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};
// Freeing the handle also closes it, but the result of that close is lost here. unpack_package
// therefore closes explicitly on success and checks the answer.
struct WriteDisk {
    archive* a = archive_write_disk_new();
    ~WriteDisk() { archive_write_free(a); }
};

// libarchive returns null when it recorded no message, and building a std::string from null is
// undefined.
std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// The member's parts relative to the version folder ("./" and empty parts
// dropped); fails for an absolute path or a ".." part.
Result<std::vector<std::string>> member_parts(std::string_view name) {
    if (name.empty()) return fail("the update package holds a member without a name");
    if (name.front() == '/') return fail("the update package holds an absolute path: " + std::string(name));
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is taken without a trailing slash.
    // "./bin//tarnel" is cut at 1, 5, 6 and 13, giving ".", "bin", "" and "tarnel", of which "bin"
    // and "tarnel" are kept.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/') continue;
        const std::string_view part = name.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return fail("the update package holds a path leaving its folder: " + std::string(name));
        parts.emplace_back(part);
    }
    // May be empty, as for "./": the caller skips such a member but refuses such a hard link
    // target.
    return parts;
}

// The result has no leading slash, which matters because `dest / "/x"` would drop `dest`
// altogether.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// A relative symlink target stays inside the folder when its ".." parts
// all come first (they climb real folders, the link's own) and never climb
// above the top. A ".." after a name could climb out of a folder that is
// itself a link, so it is refused.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // For a link at lib/a/x the depth starts at 2: "../../y" brings it to 0 and passes,
    // "../../../y" brings it to -1 and is refused.
    long depth = static_cast<long>(link_parts.size()) - 1;  // the link's folder
    bool named = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= target.size(); ++i) {
        if (i < target.size() && target[i] != '/') continue;
        const std::string_view part = target.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // "a/../b" fails through `named`, although by counting alone it would stay inside.
            if (named || --depth < 0) return false;
        } else {
            named = true;
        }
    }
    return true;
}

// Keeps the temporary names of separate attempts apart. A clash overwrites nothing, since creating
// a folder or link under a taken name does not succeed.
std::string random_suffix() {
    std::random_device rd;
    return std::to_string(::getpid()) + "-" + std::to_string(rd() & 0xffffff);
}

}  // namespace

// /opt/tarnel/versions/1.9.3/bin/tarnel gives the prefix /opt/tarnel and the version 1.9.3. The
// path must already be resolved: /opt/tarnel/current/bin/tarnel has no "versions" in the expected
// place and is refused.
Result<InstallLayout> detect_layout(const fs::path& exe) {
    const fs::path bin = exe.parent_path();
    const fs::path version_dir = bin.parent_path();
    const fs::path versions = version_dir.parent_path();
    const fs::path prefix = versions.parent_path();
    std::error_code ec;
    const bool shaped = exe.filename() == "tarnel" && bin.filename() == "bin" && versions.filename() == "versions" &&
                        is_safe_version_name(version_dir.filename().string());
    // With an error code is_symlink answers false, so a missing or unreadable `current` is refused
    // too. Where the link points is not looked at here.
    if (!shaped || !fs::is_symlink(prefix / "current", ec))
        return fail("this copy runs from " + exe.string() +
                    ", not from an installed layout (<folder>/versions/<version>/bin/tarnel beside a <folder>/current "
                    "link); updates install only there (scripts/install.sh makes one)");
    return InstallLayout{prefix, version_dir.filename().string()};
}

// Adding, renaming or removing entries in a folder needs search permission as well as write
// permission.
bool writable_by_user(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

Status check_install_target(const InstallLayout& layout, const WritableCheck& writable) {
    // versions/ receives the unpacked folder, while the prefix itself receives the temporary link
    // that is renamed over `current`.
    for (const fs::path& folder : {layout.prefix, layout.prefix / "versions"}) {
        if (!writable(folder))
            return fail("this user cannot write " + folder.string() + ", so the update cannot be installed there");
    }
    return {};
}

Status unpack_package(const fs::path& package, const fs::path& dest) {
    std::error_code ec;
    // create_directory answers false without an error when the folder already exists. That is
    // refused before `failed` is defined, so a folder this call did not make is never removed.
    if (!fs::create_directory(dest, ec) || ec) return fail("cannot create " + dest.string() + ": " + ec.message());
    fs::permissions(dest, fs::perms(0755), ec);
    // Every failure from here on must return through this, or a half-unpacked folder stays behind.
    auto failed = [&dest](std::string text) -> Status {
        std::error_code ignored;
        fs::remove_all(dest, ignored);
        return fail("the update package cannot be unpacked: " + text);
    };

    ReadArchive in;
    WriteDisk out;
    if (!in.a || !out.a) return failed("out of memory");
    archive_read_support_filter_gzip(in.a);
    archive_read_support_format_tar(in.a);
    // Members are checked here and written under `dest` by absolute names,
    // so libarchive's own absolute-path refusal stays off; its ".." and
    // no-writing-through-links guards stay on. Owners are never restored.
    archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.a, package.c_str(), 1 << 16) != ARCHIVE_OK) return failed(archive_text(in.a));

    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.a, &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's codes fall with severity: a warning (-20) passes, while a failed (-25) or
        // fatal (-30) result stops the unpacking. The end-of-archive code is positive, so it needs
        // its own test first.
        if (r < ARCHIVE_WARN) return failed(archive_text(in.a));
        const char* raw_name = archive_entry_pathname(entry);
        auto parts = member_parts(raw_name ? raw_name : "");
        if (!parts) return failed(parts.error());
        if (parts->empty()) continue;  // the folder itself ("./")
        const std::string name = joined(*parts);

        const mode_t type = archive_entry_filetype(entry);
        if (const char* hard = archive_entry_hardlink(entry)) {
            auto target = member_parts(hard);
            if (!target || target->empty()) return failed("a hard link leads out of the package: " + name);
            // A hard link to a symbolic link is one more symbolic link with
            // the same target, read from the new place: check it from there.
            std::error_code lec;
            // Looks at what has already been unpacked under `dest`, so the answer depends on the
            // order of members in the package.
            const fs::path existing = dest / joined(*target);
            if (fs::is_symlink(fs::symlink_status(existing, lec))) {
                const fs::path link_target = fs::read_symlink(existing, lec);
                // If a/b/s links to "../x", it stays inside from depth 2. Hard-linked as s2 at the
                // top, the same target starts from depth 0 and leads out, so it is refused.
                if (lec || !link_stays_inside(*parts, link_target.string()))
                    return failed("a hard link makes a symbolic link lead out of the package: " + name);
            }
            // Made absolute because a relative name would be looked up from the process's working
            // folder.
            archive_entry_set_hardlink(entry, (dest / joined(*target)).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*parts, target))
                return failed("a symbolic link leads out of the package: " + name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return failed("the package holds a device, pipe or socket: " + name);
        }
        // Only the member's own name becomes absolute. A symbolic link keeps its relative target,
        // so it still works after the partial folder is renamed.
        archive_entry_set_pathname(entry, (dest / name).c_str());
        // No set-id or sticky bits, nothing writable by others; folders stay
        // open to this user so that a later update can remove them.
        mode_t perm = archive_entry_perm(entry) & 0755;
        // The mask turns 0664 into 0644 and 04755 into 0755; a folder packed as 0555 becomes 0755
        // here.
        if (type == AE_IFDIR) perm |= 0700;
        archive_entry_set_perm(entry, perm);
        if (archive_write_header(out.a, entry) < ARCHIVE_WARN) return failed(archive_text(out.a));
        if (archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int rb = archive_read_data_block(in.a, &block, &size, &offset);
                if (rb == ARCHIVE_EOF) break;
                if (rb < ARCHIVE_WARN) return failed(archive_text(in.a));
                // Each block carries its own offset, so holes in a sparse file keep their place.
                if (archive_write_data_block(out.a, block, size, offset) < ARCHIVE_WARN)
                    return failed(archive_text(out.a));
            }
        }
        if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) return failed(archive_text(out.a));
    }
    // libarchive puts off some folder times and permissions until the close, so this can still
    // fail. Unlike the calls above, even a warning counts as failure here.
    if (archive_write_close(out.a) != ARCHIVE_OK) return failed(archive_text(out.a));

    const fs::path program = dest / "bin" / "tarnel";
    // Does not follow a link at bin/tarnel itself: the program must be a regular file that its
    // owner may execute.
    const auto status = fs::symlink_status(program, ec);
    if (ec || !fs::is_regular_file(status) ||
        (status.permissions() & fs::perms::owner_exec) == fs::perms::none)
        return failed("it holds no executable bin/tarnel");
    return {};
}

namespace {

// Renames the unpacked folder to versions/<version>, or <version>-<n> when
// that name is taken; never over anything that exists. Answers the name.
Result<std::string> place_beside(const fs::path& partial, const fs::path& versions, const std::string& version) {
    // For 1.9.3 the names tried are 1.9.3, 1.9.3-1 and so on up to 1.9.3-999.
    for (int n = 0; n < 1000; ++n) {
        const std::string name = n == 0 ? version : version + "-" + std::to_string(n);
        // A plain rename would replace an empty folder. Letting the kernel refuse also leaves no
        // gap between a check and the rename.
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, (versions / name).c_str(), RENAME_NOREPLACE) == 0)
            return name;
        // Only a taken name is worth another try; other errors would not go away with a new
        // number.
        if (errno != EEXIST && errno != ENOTEMPTY)
            return fail("cannot put the update in place at " + (versions / name).string() + ": " +
                        std::strerror(errno));
    }
    return fail("cannot put the update in place: every folder name for " + version + " is taken");
}

// The version folder `current` names, if it can be read.
std::optional<std::string> current_folder(const fs::path& prefix) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(prefix / "current", ec);
    // Only the exact form versions/<name> counts. An absolute link gives no name, and
    // remove_leftover_versions then deletes nothing.
    if (ec || target.parent_path() != "versions" || !is_safe_version_name(target.filename().string()))
        return std::nullopt;
    return target.filename().string();
}

// Removes every entry of versions/ but the named ones.
void remove_versions_but(const fs::path& versions, const std::string& keep, const std::string& running) {
    std::error_code ec;
    // If the folder cannot be opened, the iterator starts at its end and nothing is removed.
    for (const auto& entry : fs::directory_iterator(versions, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == keep || name == running) continue;
        std::error_code ignored;
        // Failure is ignored: what stays behind is tried again by the next clean-up.
        fs::remove_all(entry.path(), ignored);
    }
}

}  // namespace

Status install_package(const InstallLayout& layout, const fs::path& package, const std::string& version) {
    // The version becomes part of a path, so it is checked before any path is built from it.
    if (!is_safe_version_name(version)) return fail("the update's version \"" + version + "\" cannot name a folder");
    const fs::path versions = layout.prefix / "versions";
    // Lies inside versions/ so that the later rename stays in one folder; a rename cannot cross
    // file systems.
    const fs::path partial = versions / (".partial-" + version + "-" + random_suffix());
    if (auto unpacked = unpack_package(package, partial); !unpacked) return unpacked;

    auto placed = place_beside(partial, versions, version);
    if (!placed) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return fail(placed.error());
    }
    std::error_code ec;
    // A new link renamed over the old one: `current` is never missing.
    const fs::path link = layout.prefix / (".current-" + random_suffix());
    fs::create_symlink(fs::path("versions") / *placed, link, ec);
    // Renaming replaces the link itself and does not touch the folder it pointed to.
    if (!ec) fs::rename(link, layout.prefix / "current", ec);
    if (ec) {
        std::error_code ignored;
        // `current` still names the old folder here, so the newly placed one can go.
        fs::remove(link, ignored);
        fs::remove_all(versions / *placed, ignored);
        return fail("cannot switch to the update: " + ec.message());
    }
    // Must come after the switch. With 1.9.2 running and 1.9.3 placed, both stay, because this
    // process still runs from the first.
    remove_versions_but(versions, *placed, layout.running_version);
    return {};
}

void remove_leftover_versions(const InstallLayout& layout) {
    if (auto current = current_folder(layout.prefix))
        remove_versions_but(layout.prefix / "versions", *current, layout.running_version);
}

fs::path restart_target() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Goes through `current` rather than the running folder, so a restart after an install
        // starts the new version.
        if (auto layout = detect_layout(exe)) return layout->prefix / "current" / "bin" / "tarnel";
    }
    return "/proc/self/exe";
}

}  // namespace tarnel::update
