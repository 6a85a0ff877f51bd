#include "orvane_media/public.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace orvane {

namespace {

struct PublicText {
    // Alternatives; ".*" inside one stands for any run without a line break.
    std::vector<std::string_view> patterns;
    std::string_view text;
};

const std::array<PublicText, 5>& public_texts()
{
    static const std::array<PublicText, 5> table{{
        {{"application.*jour"}, "Mets l’application Orvane à jour pour utiliser Studio."},
        {{"espace", "disk.*space"}, "L’espace disque est insuffisant. Choisis un autre dossier ou libère de la place."},
        {{"destination", "permission", "accès", "autoris"}, "Ce dossier n’est pas accessible. Choisis un autre dossier."},
        {{"format", "heic", "hdr", "dimensions", "pixels", "profondeur"},
         "Ce format ou ces dimensions ne sont pas pris en charge. Essaie un autre fichier."},
        {{"annul"}, "L’action a été annulée. Les résultats prêts sont conservés."},
    }};
    return table;
}

constexpr std::string_view general_text = "Ce fichier n’a pas pu être préparé. Vérifie la source et réessaie.";

std::string case_fold(std::string_view text)
{
    utf8proc_uint8_t* folded = nullptr;
    auto len = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                            static_cast<utf8proc_ssize_t>(text.size()), &folded,
                            static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE));
    if (len < 0)
        return std::string(text);  // not UTF-8: match the bytes as they are
    std::string out(reinterpret_cast<char*>(folded), static_cast<std::size_t>(len));
    std::free(folded);
    return out;
}

// "a.*b": a, then b later on the same line.
bool matches(std::string_view text, std::string_view pattern)
{
    auto gap = pattern.find(".*");
    if (gap == std::string_view::npos)
        return text.find(pattern) != std::string_view::npos;
    auto head = pattern.substr(0, gap);
    auto tail = pattern.substr(gap + 2);
    for (auto at = text.find(head); at != std::string_view::npos; at = text.find(head, at + 1)) {
        auto rest = text.substr(at + head.size());
        auto found = rest.find(tail);
        if (found != std::string_view::npos && rest.substr(0, found).find('\n') == std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace

std::string message_public(std::string_view internal_text)
{
    std::string folded = case_fold(internal_text);
    for (const auto& entry : public_texts())
        for (auto pattern : entry.patterns)
            if (matches(folded, pattern))
                return std::string(entry.text);
    return std::string(general_text);
}

}  // namespace orvane
