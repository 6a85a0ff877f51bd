/*
 * Keeps a growing list of allowed paths and answers whether a request path falls inside it. Each
 * entry is either a folder, matched with everything below it, or a single file, matched exactly.
 * add cleans the given path and stores its lexical form, plus its resolved form when the path
 * exists, so a request matches whether or not it went through a link. contains checks a cleaned
 * path against the list while holding the mutex. admit checks the request, then resolves it,
 * checks the real path again and returns that real path.
 */
#include "cadre/asset_scope.hpp"

#include <algorithm>

namespace orvane::cadre {
namespace fs = std::filesystem;
namespace {

// Absolute and lexically clean, or empty when that cannot be had. A NUL
// byte would cut the path short at the system call, so it has none.
fs::path clean(const fs::path& p)
{
    if (!p.is_absolute() || p.native().find('\0') != std::string::npos)
        return {};
    fs::path out = p.lexically_normal();
    // Normalizing "/a/b/" leaves an empty last component. Dropping it makes the path compare equal
    // to "/a/b", while the root itself is kept as it is.
    if (out.has_filename() == false && out != out.root_path())
        out = out.parent_path();
    // Any ".." component still present after normalizing makes the path refused as a whole.
    for (const auto& part : out)
        if (part == "..")
            return {};
    return out;
}

// Components are compared whole, so "/a/bc" is not inside "/a/b". Below the folder, every further
// component must not start with ".".
bool inside(const fs::path& folder, const fs::path& path, bool recursive)
{
    auto f = folder.begin(), p = path.begin();
    for (; f != folder.end(); ++f, ++p)
        if (p == path.end() || *f != *p)
            return false;
    // Equal paths: the folder itself counts as inside.
    if (p == path.end())
        return true;
    // Without `recursive`, only the folder itself matches.
    if (!recursive)
        return false;
    // Only the part below the folder is checked, so an allowed folder may itself have a dot-name.
    for (; p != path.end(); ++p)
        if (p->native().starts_with("."))
            return false;
    return true;
}

}  // namespace

Result<void> AssetScope::add(const fs::path& path, bool recursive)
{
    fs::path lexical = clean(path);
    if (lexical.empty())
        return failure("asset scope: not an absolute path: " + path.string());
    std::error_code ec;
    // Resolving fails when the path does not exist yet. `real` then stays empty and only the
    // lexical form is stored.
    fs::path real = fs::canonical(lexical, ec);
    std::lock_guard lock(mutex_);
    for (const fs::path& p : {lexical, real}) {
        if (p.empty())
            continue;
        // An entry with the same path and kind is not added twice, so repeated calls and
        // already-canonical paths add nothing. One path may still be held once as a file and once
        // as a folder.
        bool known = std::any_of(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.path == p && e.recursive == recursive; });
        if (!known)
            entries_.push_back({p, recursive});
    }
    return {};
}

Result<void> AssetScope::allow_directory(const fs::path& folder)
{
    return add(folder, true);
}
Result<void> AssetScope::allow_file(const fs::path& file)
{
    return add(file, false);
}

bool AssetScope::contains(const fs::path& path) const
{
    // Requests are cleaned the same way as entries, so relative paths, NUL bytes and ".." are
    // refused before the lock is taken.
    fs::path p = clean(path);
    if (p.empty())
        return false;
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.recursive ? inside(e.path, p, true) : e.path == p; });
}

std::optional<fs::path> AssetScope::admit(const fs::path& path) const
{
    if (!contains(path))
        return std::nullopt;
    std::error_code ec;
    // A link under an allowed folder that points outside fails the second check. A path that
    // cannot be resolved fails on the error code.
    fs::path real = fs::canonical(path, ec);
    if (ec || !contains(real))
        return std::nullopt;
    return real;
}

}  // namespace orvane::cadre
