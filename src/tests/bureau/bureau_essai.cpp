// The desktop program as it ships, built on the test origin, with pickers
// that answer from the environment instead of asking the user:
// ORVANE_ESSAI_FICHIERS (paths, one a line) and ORVANE_ESSAI_DESTINATION.
// Each picker or question asked is noted as one line in ORVANE_ESSAI_JOURNAL
// when that is set.

#include "cadre/dialog.hpp"
#include "cadre/process_setup.hpp"
#include "main/entree.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace orvane;

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

void noter(const char* dialogue)
{
    if (auto journal = env("ORVANE_ESSAI_JOURNAL"); !journal.empty())
        std::ofstream(journal, std::ios::app) << dialogue << "\n";
}

class DialoguesEssai : public cadre::NativeDialogs {
public:
    std::vector<std::filesystem::path> pick_files(const std::vector<cadre::FileFilter>&) override
    {
        noter("fichiers");
        std::vector<std::filesystem::path> chemins;
        std::istringstream lignes(env("ORVANE_ESSAI_FICHIERS"));
        for (std::string ligne; std::getline(lignes, ligne);)
            if (!ligne.empty())
                chemins.emplace_back(ligne);
        return chemins;
    }
    std::vector<std::filesystem::path> pick_folders() override
    {
        noter("dossiers");
        return {};
    }
    std::optional<std::filesystem::path> pick_folder() override
    {
        noter("destination");
        auto dossier = env("ORVANE_ESSAI_DESTINATION");
        if (dossier.empty())
            return std::nullopt;
        return dossier;
    }
    cadre::Result<void> ask(const cadre::MessageDialog&, std::function<void(bool)> answer) override
    {
        noter("question");
        std::thread([answer = std::move(answer)] { answer(false); }).detach();
        return {};
    }
};

}  // namespace

int main()
{
    cadre::prepare_process();
    bureau::lancer_application(std::make_unique<DialoguesEssai>());
}
