/*
 * Installs a gzip tar package over an application folder. The archive is unpacked into a hidden
 * sibling folder entry by entry, under name and type checks. The result must hold the named
 * program, executable by its owner, and a version file equal to the announced version. Only then
 * does the new folder get the old one's permission bits and get swapped in. Every failure before
 * or during the swap removes the new folder, and after the swap the old content is removed with
 * its errors ignored.
 */
#include "cadre/package_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::cadre {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string system_error(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The entry's name relative to the folder, or nothing when it would leave it.
std::optional<fs::path> inside_name(const char* name)
{
    // The name is rebuilt part by part: `./bin//app` gives `bin/app`, and `./` gives an empty
    // path, the folder itself. Any `..` part refuses the name, even one that would cancel out, as
    // in `a/../b`.
    if (!name || !*name)
        return std::nullopt;
    fs::path path(name);
    if (path.is_absolute())
        return std::nullopt;
    fs::path clean;
    for (const auto& part : path) {
        if (part == "..")
            return std::nullopt;
        if (part == "." || part.empty())
            continue;
        clean /= part;
    }
    return clean;
}

// Links are relative and never climb, so that no chain of them leaves the folder.
bool link_stays_inside(const char* target)
{
    // An empty target counts as leaving; `lib/x.so` passes, while `../x` and `/usr/x` do not.
    if (!target || !*target)
        return false;
    fs::path link(target);
    if (link.is_absolute())
        return false;
    for (const auto& part : link)
        if (part == "..")
            return false;
    return true;
}

Result<void> check_entry(archive_entry* entry, const fs::path& name)
{
    // Hard links are refused whatever their target; only regular files, folders and the links
    // checked below pass.
    if (archive_entry_hardlink(entry))
        return failure("package holds a hard link: " + name.string());
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR: return {};
    case AE_IFLNK:
        if (link_stays_inside(archive_entry_symlink(entry)))
            return {};
        return failure("package holds a link out of its folder: " + name.string());
    default: return failure("package holds a special file: " + name.string());
    }
}

Result<void> unpack(const fs::path& package, const fs::path& into)
{
    Reader in(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK)
        return failure(std::string("cannot open the package: ") + archive_error_string(in.get()));
    Writer out(archive_write_disk_new(), archive_write_free);
    // On top of the checks here, the disk writer refuses paths through symlinks or with `..`
    // parts, and restores times and permissions.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM
                                                  | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    std::size_t count = 0;
    for (;;) {
        archive_entry* entry;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK)
            return failure(std::string("unreadable package: ") + archive_error_string(in.get()));
        auto name = inside_name(archive_entry_pathname(entry));
        if (!name)
            return failure(std::string("package entry out of its folder: ") + archive_entry_pathname(entry));
        if (name->empty())
            continue;  // the folder itself
        if (auto ok = check_entry(entry, *name); !ok)
            return ok;
        archive_entry_set_pathname(entry, (into / *name).c_str());
        // Masking with 0755 drops the setuid, setgid and sticky bits and group or other write, so
        // 04777 becomes 0755 and 0644 stays 0644.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return failure(std::string("cannot unpack ") + name->string() + ": " + archive_error_string(out.get()));
        if (archive_entry_filetype(entry) == AE_IFREG) {
            const void* block;
            std::size_t size;
            la_int64_t offset;
            // Only regular files carry data. Blocks are written at their own offsets, and any end
            // other than ARCHIVE_EOF is a read failure.
            while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return failure(std::string("cannot unpack ") + name->string() + ": "
                                   + archive_error_string(out.get()));
            if (r != ARCHIVE_EOF)
                return failure(std::string("unreadable package: ") + archive_error_string(in.get()));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return failure(std::string("cannot unpack ") + name->string() + ": " + archive_error_string(out.get()));
        ++count;
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return failure(std::string("cannot finish unpacking: ") + archive_error_string(out.get()));
    // `count` leaves out the root entry, so an archive holding only `./` counts as empty.
    if (count == 0)
        return failure("empty package");
    return {};
}

Result<fs::path> make_folder_beside(const fs::path& folder, const std::string& role)
{
    // For /opt/app and role `x` the pattern is /opt/.app-x-XXXXXX, which mkdtemp fills in; the new
    // folder shares the parent in which the renames happen.
    std::string name_pattern = ".";
    name_pattern += folder.filename().string();
    name_pattern += "-" + role + "-XXXXXX";
    std::string pattern = (folder.parent_path() / name_pattern).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return failure(system_error("cannot create a folder beside " + folder.string()));
    return fs::path(name.data());
}

// Swaps the two folders in one step where the file system can; else by two
// renames, putting the old folder back when the second fails. Gives where
// the old folder now is.
Result<fs::path> swap_in(const fs::path& fresh, const fs::path& folder)
{
    // After an exchange, the `fresh` path holds the old folder, so that path is given back for
    // removal.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0)
        return fresh;
    // EINVAL and ENOSYS mean the exchange is not available, so the two renames are tried; any
    // other error stops here.
    if (errno != EINVAL && errno != ENOSYS)
        return failure(system_error("cannot swap in " + folder.string()));
    auto aside = make_folder_beside(folder, "ancien");
    if (!aside)
        return aside;
    // A rename replaces the empty folder that holds the name.
    if (rename(folder.c_str(), aside.value().c_str()) != 0) {
        std::string error = system_error("cannot move " + folder.string());
        // The empty aside folder is removed so that nothing is left beside the folder.
        rmdir(aside.value().c_str());
        return failure(error);
    }
    if (rename(fresh.c_str(), folder.c_str()) != 0) {
        std::string error = system_error("cannot move the new folder in");
        // Puts the old folder back under its name before giving the error.
        rename(aside.value().c_str(), folder.c_str());
        return failure(error);
    }
    return aside;
}

// The unpacked folder's own version: one line, at most a short text.
Result<void> check_version(const fs::path& unpacked, const SemVer& announced)
{
    constexpr std::size_t LIMIT = 256;
    auto path = unpacked / VERSION_FILE;
    struct stat info;
    // lstat refuses a link named `version`, and a file over 256 bytes is refused before it is
    // read.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > LIMIT)
        return failure("the package carries no version");
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One trailing newline is dropped, so `1.2.3\n` parses as 1.2.3.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    auto version = parse_semver(text);
    if (!version)
        return failure("the package carries no version");
    // compare must give 0, so a package newer than announced fails just as an older one does.
    if (compare(version.value(), announced) != 0)
        return failure("the package is version " + version.value().text() + ", not the announced " + announced.text());
    return {};
}

}  // namespace

Result<void> install_package(const fs::path& package, const fs::path& folder, const std::string& program,
                             const SemVer& version)
{
    struct stat current;
    // stat follows links, so the folder may be reached through one. It must be a folder, and its
    // mode is kept for the new folder.
    if (stat(folder.c_str(), &current) != 0 || !S_ISDIR(current.st_mode))
        return failure(system_error("no application folder at " + folder.string()));
    auto fresh = make_folder_beside(folder, "nouveau");
    if (!fresh)
        return failure(fresh.error());
    std::error_code ignored;
    // Every failure from here on removes the new folder, ignoring errors from that removal.
    auto fail = [&](const std::string& error) -> Result<void> {
        fs::remove_all(fresh.value(), ignored);
        return failure(error);
    };

    if (auto unpacked = unpack(package, fresh.value()); !unpacked)
        return fail(unpacked.error());
    struct stat exe;
    auto program_path = fresh.value() / program;
    // The program must be a regular file, not a link, with the owner's execute bit set.
    if (lstat(program_path.c_str(), &exe) != 0 || !S_ISREG(exe.st_mode) || !(exe.st_mode & S_IXUSR))
        return fail("the package holds no program " + program);
    if (auto same = check_version(fresh.value(), version); !same)
        return fail(same.error());
    // mkdtemp creates the folder as 0700, so it takes the old folder's bits, masked to 0755.
    if (chmod(fresh.value().c_str(), current.st_mode & 0755) != 0)
        return fail(system_error("cannot set permissions"));

    auto old = swap_in(fresh.value(), folder);
    if (!old)
        return fail(old.error());
    fs::remove_all(old.value(), ignored);
    return {};
}

}  // namespace orvane::cadre
