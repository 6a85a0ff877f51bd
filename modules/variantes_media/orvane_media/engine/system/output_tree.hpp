#pragma once
// A job's output folder held by its descriptor, and everything the job makes
// in it made relative to descriptors: no link is followed on the way, nothing
// is made over what is there, and nothing outside the folder is touched even
// when another account of the machine can write into the destination.

#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/tree_fence.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvane {

// What stands where the job's folder was made is not that folder any more.
inline constexpr const char* kJobFolderTaken = "Le dossier de la tâche a été déplacé ou remplacé dans la destination.";
// What stands where a folder of the tree was made is not that folder.
inline constexpr const char* kFolderTaken = "Un dossier de la tâche a été déplacé ou remplacé dans la destination.";
// The file to publish is not in its folder, or is no regular file.
inline constexpr const char* kExportMissing = "L'export manque dans son dossier de travail de la destination.";

// A folder of the tree, held open, with the path it was made at: the text
// that error texts name. Everything made or read in it goes through the
// descriptor; child programs too reach it through the descriptor. The folders
// of one tree share its fence: once it is closed, making a folder or a file
// and publishing raise Cancelled.
class TreeFolder {
public:
    TreeFolder(FileDescriptor fd, std::filesystem::path path,
               std::shared_ptr<TreeFence> fence = std::make_shared<TreeFence>())
        : fd_(std::move(fd)), path_(std::move(path)), fence_(std::move(fence))
    {
    }
    // The existing folder `path` (the working folder when empty), held;
    // OsError when it cannot be opened.
    static TreeFolder open(const std::filesystem::path& path);

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    TreeFence& fence() const { return *fence_; }

    // Makes the folder `name` in this one, which must not exist (OsError),
    // and holds it; MediaError when what then stands there is not that new
    // folder of the engine's own user, still empty.
    TreeFolder make_folder(const std::string& name) const;
    // The same for a fresh folder readable by the user only, named `prefix`
    // and random characters.
    TreeFolder make_private_folder(const std::string& prefix) const;

    // The new file `name` in this folder, opened for writing; OsError when
    // the name exists, whatever stands there.
    FileDescriptor create_file(const std::string& name) const;

    // Gives the regular file `name` of this folder the further name
    // `final_name` in `target`: OsError when that name exists, MediaError when
    // `name` is missing or is no regular file.
    void publish(const std::string& name, const TreeFolder& target, const std::string& final_name) const;

    // Whether the path still leads to this very folder, links followed: where
    // the user will look for what is made in it.
    bool reached_by_path() const;

    // Removes everything in this folder, never leaving it; a name that goes
    // meanwhile counts as removed. Throws OsError.
    void empty() const;
    // Removes `child`, a folder made in this one, with its content; its name
    // is removed only while it still names that folder.
    void remove(const TreeFolder& child) const;

private:
    FileDescriptor fd_;
    std::filesystem::path path_;
    std::shared_ptr<TreeFence> fence_;
};

class OutputTree {
public:
    // Makes `folder` inside its existing parent (it must not exist: OsError)
    // and holds it; MediaError when what then stands there is not that new
    // folder of the engine's own user, still empty.
    static std::shared_ptr<OutputTree> make(const std::filesystem::path& folder);

    const TreeFolder& folder() const { return folder_; }
    const std::filesystem::path& path() const { return folder_.path(); }

    // Puts `text` in place of the manifest in one rename, through an
    // exclusively created "manifest.writing". Throws OsError. Once the tree
    // is closed it does nothing: the last manifest stays.
    void replace_manifest(const std::string& text) const;

    // Runs `last` as the tree's last write and closes the tree to every
    // later one; false, without running it, when it was closed already.
    bool close(const std::function<void()>& last) const;

    // The regular file at `relative` beneath the folder, opened for reading
    // with no link followed on the way; an empty descriptor otherwise.
    FileDescriptor open_result(const std::string& relative) const;

    // MediaError when the folder's path no longer leads to it.
    void check_in_place() const;

    // Deletes the folder with all its content, never leaving it; a folder
    // that is gone counts as deleted. Throws OsError.
    void remove() const;

private:
    OutputTree(TreeFolder parent, TreeFolder folder) : parent_(std::move(parent)), folder_(std::move(folder)) {}

    TreeFolder parent_;
    TreeFolder folder_;
};

}  // namespace orvane
