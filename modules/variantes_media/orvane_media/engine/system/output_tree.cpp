/*
 * Creates, fills, publishes into and removes a job's output folder using held directory
 * descriptors rather than paths. Every TreeFolder write first enters the fence shared by the whole
 * tree, so once the fence closes no new entry can appear. Each freshly made folder is reopened
 * without following links and checked by hold_new_folder before it is handed back.
 * OutputTree::make holds a path descriptor of the destination and the new folder. Results are
 * reopened beneath the folder with openat2, or component by component when the kernel lacks that
 * call. Removal walks the tree recursively from descriptors and unlinks a link's own name.
 */
#include "orvane_media/engine/system/output_tree.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/random_id.hpp"
#include "orvane_media/engine/system/system_call.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Random names tried before giving up with EEXIST.
constexpr int kPrivateFolderAttempts = 100;
// O_NOFOLLOW makes a link at the last component fail with ELOOP, and O_DIRECTORY makes a
// non-folder fail with ENOTDIR; the callers below test for both errno values.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Two stat results name the same object only when both device and inode match, whatever path led
// to each.
bool same_object(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A listing with a description of its own, so that the held descriptor's
// position stays; null with errno on failure.
DIR* open_listing(int fd)
{
    // Opening "." gives a new open file description, so fdopendir and closedir take and close this
    // copy, and readdir's position never moves the one `fd` holds.
    const int own = ::openat(fd, ".", kFolderFlags);
    if (own < 0)
        return nullptr;
    DIR* listing = ::fdopendir(own);
    if (!listing) {
        // Saved because close may overwrite errno.
        const int error = errno;
        ::close(own);
        errno = error;
    }
    return listing;
}

// Also false when the listing cannot be opened, so hold_new_folder refuses a folder it cannot
// read.
bool is_empty_folder(int fd)
{
    DIR* listing = open_listing(fd);
    if (!listing)
        return false;
    bool empty = true;
    // Stops at the first entry other than "." and "..".
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    return empty;
}

std::vector<std::string> entries(int fd, const fs::path& path)
{
    DIR* listing = open_listing(fd);
    if (!listing)
        throw OsError(errno, path);
    std::vector<std::string> names;
    // readdir returns null both at the end and on error; only errno cleared beforehand tells the
    // two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    // Read before closedir, which may change errno.
    const int error = errno;
    ::closedir(listing);
    if (error != 0)
        throw OsError(error, path);
    return names;
}

// The folder just made at `name` in `parent`, if what stands there now is
// that folder: the engine's own, a folder, empty.
TreeFolder hold_new_folder(int parent, const std::string& name, const fs::path& path, const char* taken,
                           std::shared_ptr<TreeFence> fence)
{
    // The new name is reopened with no link followed, because another account may have put
    // something else there since mkdirat. ENOENT, ENOTDIR and ELOOP mean nothing or no plain
    // folder stands there, and they are reported as the folder taken.
    FileDescriptor fd(::openat(parent, name.c_str(), kFolderFlags));
    if (!fd && errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
        throw OsError(errno, path);
    struct stat info {};
    // Refused unless the object is a folder, owned by the effective user and still empty, so a
    // planted folder or one already holding entries is never adopted.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || !is_empty_folder(fd.get()))
        throw MediaError(taken);
    return TreeFolder(std::move(fd), path, std::move(fence));
}

// Declared ahead because empty_folder and remove_entry call each other.
void remove_entry(int parent, const std::string& name, const fs::path& path);

// The whole listing is read before any removal, so deleting entries cannot disturb the walk.
void empty_folder(int fd, const fs::path& path)
{
    for (const auto& name : entries(fd, path))
        remove_entry(fd, name, path / name);
}

void remove_entry(int parent, const std::string& name, const fs::path& path)
{
    // Tries the entry as a folder first, without following a link.
    FileDescriptor folder(::openat(parent, name.c_str(), kFolderFlags | O_NONBLOCK));
    if (folder) {
        // The folder is emptied through its own descriptor, then its name is removed; ENOENT means
        // it is already gone.
        empty_folder(folder.get(), path);
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            throw OsError(errno, path);
        return;
    }
    // A name that vanished meanwhile counts as removed.
    if (errno == ENOENT)
        return;
    // A link or a file: its name goes, never what it points to.
    if (errno != ENOTDIR && errno != ELOOP)
        throw OsError(errno, path);
    // A plain unlink removes only the name, so a link's target stays untouched.
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
        throw OsError(errno, path);
}

// Component by component, for kernels without openat2.
int open_each_component(int folder, const std::string& relative)
{
    // `current` keeps the intermediate folder open while the next component is opened from it;
    // each assignment closes the previous one.
    FileDescriptor current;
    int at = folder;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = relative.find('/', begin);
        const std::string part = relative.substr(begin, end == std::string::npos ? end : end - begin);
        // Empty, "." and ".." components are refused as ENOENT. For example "a//b", "../x" or a
        // leading "/" can never lead outside the folder.
        if (part.empty() || part == "." || part == "..") {
            errno = ENOENT;
            return -1;
        }
        // The last component is not required to be a folder; the caller checks its kind.
        if (end == std::string::npos)
            return ::openat(at, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Every intermediate component must be a real folder, not a link.
        current = FileDescriptor(::openat(at, part.c_str(), kFolderFlags));
        if (!current)
            return -1;
        at = current.get();
        begin = end + 1;
    }
}

}  // namespace

// Unlike the folders made in the tree, this open follows links; an empty path opens the working
// folder.
TreeFolder TreeFolder::open(const fs::path& path)
{
    FileDescriptor fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw OsError(errno, path);
    return TreeFolder(std::move(fd), path);
}

TreeFolder TreeFolder::make_folder(const std::string& name) const
{
    // The fence is held across mkdirat and the check, and a closed tree raises Cancelled before
    // anything is made.
    const auto writing = fence_->enter();
    const fs::path path = path_ / name;
    // 0777 is narrowed by the umask; an existing name fails with EEXIST as OsError.
    if (::mkdirat(fd(), name.c_str(), 0777) != 0)
        throw OsError(errno, path);
    return hold_new_folder(fd(), name, path, kFolderTaken, fence_);
}

TreeFolder TreeFolder::make_private_folder(const std::string& prefix) const
{
    const auto writing = fence_->enter();
    for (int attempt = 0; attempt < kPrivateFolderAttempts; ++attempt) {
        // For example prefix "tmp" with id "3f9a0c…" gives "tmp3f9a0c". mkdirat's own refusal of
        // an existing name decides: EEXIST retries with a new name, and any other error stops.
        const std::string name = prefix + random_id().substr(0, 6);
        if (::mkdirat(fd(), name.c_str(), 0700) == 0)
            return hold_new_folder(fd(), name, path_ / name, kFolderTaken, fence_);
        if (errno != EEXIST)
            throw OsError(errno, path_);
    }
    // Reached only after 100 names in a row already existed.
    throw OsError(EEXIST, path_);
}

FileDescriptor TreeFolder::create_file(const std::string& name) const
{
    const auto writing = fence_->enter();
    // O_CREAT with O_EXCL fails on any existing name, a link included, so nothing placed
    // beforehand is ever written through.
    FileDescriptor file(::openat(fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file)
        throw OsError(errno, path_ / name);
    return file;
}

void TreeFolder::publish(const std::string& name, const TreeFolder& target, const std::string& final_name) const
{
    // The target's fence is taken, not this folder's, because the new name goes into `target`.
    const auto writing = target.fence_->enter();
    struct stat info {};
    // With AT_SYMLINK_NOFOLLOW a link is seen as a link, so the S_ISREG test below refuses it.
    if (::fstatat(fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw OsError(errno, path_ / name);
        throw MediaError(kExportMissing);
    }
    if (!S_ISREG(info.st_mode))
        throw MediaError(kExportMissing);
    // Without AT_SYMLINK_FOLLOW the link names `name` itself; the call fails
    // when `final_name` exists, so nothing is ever overwritten.
    if (::linkat(fd(), name.c_str(), target.fd(), final_name.c_str(), 0) != 0)
        throw OsError(errno, target.path_ / final_name);
}

// stat follows links here, as the user's path would.
bool TreeFolder::reached_by_path() const
{
    struct stat by_path {
    }, held{};
    // False also when either stat fails.
    return ::stat(path_.c_str(), &by_path) == 0 && ::fstat(fd(), &held) == 0 && same_object(by_path, held);
}

void TreeFolder::empty() const
{
    empty_folder(fd(), path_);
}

void TreeFolder::remove(const TreeFolder& child) const
{
    // The child is emptied through its own descriptor first, so its content goes even if its name
    // was moved.
    child.empty();
    const std::string name = child.path().filename().string();
    struct stat named {
    }, held{};
    // The name is compared with the held folder, so a name that now stands for another object is
    // left alone.
    if (::fstatat(fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        throw OsError(errno, child.path());
    }
    if (::fstat(child.fd(), &held) != 0)
        throw OsError(errno, child.path());
    // When the name stands for another object nothing is removed and no error is raised.
    if (same_object(named, held) && ::unlinkat(fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        throw OsError(errno, child.path());
}

std::shared_ptr<OutputTree> OutputTree::make(const fs::path& folder)
{
    const std::string name = folder.filename().string();
    // A path descriptor: making a folder in the destination needs no right to
    // list it.
    FileDescriptor parent(::open(folder.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The parent is opened following links; mkdirat fails with EEXIST when the folder exists
    // already.
    if (!parent || ::mkdirat(parent.get(), name.c_str(), 0777) != 0)
        throw OsError(errno, folder);
    // One fence is shared by the parent, the job folder and every folder made beneath it.
    auto fence = std::make_shared<TreeFence>();
    TreeFolder made = hold_new_folder(parent.get(), name, folder, kJobFolderTaken, fence);
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<OutputTree>(
        new OutputTree(TreeFolder(std::move(parent), folder.parent_path(), fence), std::move(made)));
}

void OutputTree::replace_manifest(const std::string& text) const
{
    // A closed tree returns quietly instead of raising Cancelled, and the manifest written last
    // stays.
    const auto writing = folder_.fence().enter_if_open();
    if (!writing)
        return;
    const int fd = folder_.fd();
    // create_file enters the fence again on this thread, which the recursive mutex allows.
    FileDescriptor file = folder_.create_file("manifest.writing");
    try {
        if (write_all(file.get(), text) != 0)
            throw OsError(errno, path() / "manifest.writing");
        // Closed before the rename, so a failure reported at close stops the text from being named
        // manifest.json.
        file.close(path() / "manifest.writing");
        // renameat replaces manifest.json in one step, so a reader sees either the old or the new
        // text whole.
        if (::renameat(fd, "manifest.writing", fd, "manifest.json") != 0)
            throw OsError(errno, path() / "manifest.json");
    } catch (const OsError&) {
        // A full disk leaves a cut text behind: only a whole manifest stays.
        ::unlinkat(fd, "manifest.writing", 0);
        throw;
    }
}

bool OutputTree::close(const std::function<void()>& last) const
{
    // Closes the fence that every folder of the tree shares.
    return folder_.fence().close(last);
}

FileDescriptor OutputTree::open_result(const std::string& relative) const
{
    // RESOLVE_BENEATH refuses any resolution leaving the folder, whether absolute or through "..";
    // RESOLVE_NO_SYMLINKS refuses any link along the way.
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    // Called through syscall directly; ENOSYS from a kernel without openat2 selects the manual
    // walk.
    auto fd = static_cast<int>(::syscall(SYS_openat2, folder_.fd(), relative.c_str(), &how, sizeof how));
    if (fd < 0 && errno == ENOSYS)
        fd = open_each_component(folder_.fd(), relative);
    FileDescriptor file(fd);
    struct stat info {};
    // Any failure, or an object that is not a regular file, gives an empty descriptor and the
    // error is dropped.
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return file;
}

void OutputTree::check_in_place() const
{
    if (!folder_.reached_by_path())
        throw MediaError(kJobFolderTaken);
}

void OutputTree::remove() const
{
    // parent_ holds the destination, so the name there is checked against the held job folder
    // before removal.
    parent_.remove(folder_);
}

}  // namespace orvane
