// The asset scope over the real file system, with an encoded path as the
// asset protocol receives it. A folder of this process holds an allowed
// folder (with a hidden file, a hidden folder and links that lead inside and
// outside it), an allowed single file and a folder outside the scope; an
// input path that does not begin with "/" is taken below that folder. An
// admitted path always resolves to a file of the scope, never a hidden one.
#include "cadre/asset_scope.hpp"
#include "cadre/url.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path root;
    fs::path allowed;
    fs::path single;
    orvane::cadre::AssetScope scope;

    Folder()
    {
        root = fs::temp_directory_path() / ("orvane-asset-scope-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(root / "autorise" / "sous" / ".cache");
        fs::create_directories(root / "dehors");
        root = fs::canonical(root);
        allowed = root / "autorise";
        single = root / "seul.txt";
        for (const fs::path& file : {allowed / "a.txt", allowed / ".cache.txt", allowed / "sous" / "b.txt",
                                     allowed / "sous" / ".cache" / "c.txt", root / "dehors" / "secret.txt", single})
            std::ofstream(file) << "x";
        fs::create_symlink(root / "dehors" / "secret.txt", allowed / "vers-dehors");
        fs::create_symlink(root / "dehors", allowed / "dossier-dehors");
        fs::create_symlink("a.txt", allowed / "vers-a");
        fs::create_symlink(root / "seul.txt", allowed / "vers-seul");
        if (!scope.allow_directory(allowed) || !scope.allow_file(single))
            std::abort();
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    static const Folder& folder()
    {
        static const Folder instance;
        return instance;
    }
};

bool hidden_below(const fs::path& folder, const fs::path& path)
{
    auto rest = path.lexically_relative(folder);
    if (rest == ".")
        return false;  // the folder itself
    if (rest.empty() || *rest.begin() == "..")
        return true;  // not below at all
    for (const auto& part : rest)
        if (part.native().starts_with("."))
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Folder& folder = Folder::folder();
    std::string path = orvane::cadre::percent_decode({reinterpret_cast<const char*>(data), size});
    if (path.find('\0') != std::string::npos)
        return 0;
    if (!path.starts_with("/"))
        path = (folder.root / path).string();
    const auto admitted = folder.scope.admit(path);
    if (!admitted)
        return 0;
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec || real != *admitted || (real != folder.single && hidden_below(folder.allowed, real)))
        std::abort();
    return 0;
}
