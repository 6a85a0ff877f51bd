/*
 * Turns engine state and internal errors into what a client may see, and a client's settings
 * request into engine Settings. message_public case-folds the error text and returns the first
 * public French message whose pattern matches, or a general message. reglages_internes accepts
 * only four settings fields plus variation, and derives the seed from an HMAC-SHA256 of the
 * variation name under a key. instantane_public copies a fixed list of state fields and reduces
 * each result, error and duplicate to its public members.
 */
#include "orvane_media/public.hpp"

#include "orvane_media/engine/system/errors.hpp"

#include <openssl/hmac.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <regex>
#include <utility>
#include <vector>

namespace orvane {

namespace {

// One public message together with the patterns that select it.
struct PublicText {
    // Alternatives; ".*" inside one stands for any run without a line break.
    std::vector<std::string_view> patterns;
    std::string_view text;
};

const std::array<PublicText, 5>& public_texts()
{
    // Entries are tried in order and the first match wins, so a text that mentions both disk space
    // and a format gets the disk message. The patterns are lower case because the text is
    // case-folded before matching.
    static const std::array<PublicText, 5> table{{
        {{"application.*jour"}, "Mets l’application Orvane à jour pour utiliser Studio."},
        {{"espace", "disk.*space"}, "L’espace disque est insuffisant. Choisis un autre dossier ou libère de la place."},
        {{"destination", "permission", "accès", "autoris"},
         "Ce dossier n’est pas accessible. Choisis un autre dossier."},
        {{"format", "heic", "hdr", "dimensions", "pixels", "profondeur"},
         "Ce format ou ces dimensions ne sont pas pris en charge. Essaie un autre fichier."},
        {{"annul"}, "L’action a été annulée. Les résultats prêts sont conservés."},
    }};
    return table;
}

constexpr std::string_view general_text = "Ce fichier n’a pas pu être préparé. Vérifie la source et réessaie.";

std::string case_fold(std::string_view text)
{
    // UTF8PROC_COMPOSE recombines accents, so "accès" written with a combining accent still
    // matches "accès". utf8proc allocates the result, which is freed below.
    utf8proc_uint8_t* folded = nullptr;
    auto len =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &folded, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE));
    if (len < 0)
        return std::string(text);  // not UTF-8: match the bytes as they are
    std::string out(reinterpret_cast<char*>(folded), static_cast<std::size_t>(len));
    std::free(folded);
    return out;
}

// "a.*b": a, then b later on the same line.
bool matches(std::string_view text, std::string_view pattern)
{
    // Without ".*", the pattern is a plain substring. With it, each occurrence of the head is
    // tried in turn, and the tail must follow before the next line break: "disk.*space" matches
    // "no disk space" but not "disk" followed by a newline and "space".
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
    std::string folded = case_fold(without_paths(internal_text));
    for (const auto& entry : public_texts())
        for (auto pattern : entry.patterns)
            if (matches(folded, pattern))
                return std::string(entry.text);
    return std::string(general_text);
}

Settings reglages_internes(const Json& settings, const std::array<unsigned char, 32>& cle_variations)
{
    // The settings fields that a Studio request may set; the rest keep their defaults.
    static const std::array<std::string_view, 4> studio_fields{"fit", "count", "layout", "preset"};
    // A value that is not an object, or any key outside the four fields and variation, rejects the
    // whole request rather than being ignored.
    if (!settings.is_object())
        throw MediaError("Réglages Studio invalides. Mets l’application à jour.");
    for (auto it = settings.begin(); it != settings.end(); ++it)
        if (it.key() != "variation"
            && std::find(studio_fields.begin(), studio_fields.end(), it.key()) == studio_fields.end())
            throw MediaError("Réglages Studio invalides. Mets l’application à jour.");

    // A missing variation counts as "default". regex_match requires the whole name to be 1 to 80
    // letters, digits, '_' or '-'.
    Json variation = settings.contains("variation") ? settings["variation"] : Json("default");
    static const std::regex pattern("[a-zA-Z0-9_-]{1,80}");
    if (!variation.is_string() || !std::regex_match(variation.get_ref<const std::string&>(), pattern))
        throw MediaError("Renouvelle les variations puis réessaie.");

    const std::string& text = variation.get_ref<const std::string&>();
    unsigned char digest[32];
    unsigned int digest_len = 0;
    // The HMAC-SHA256 of the name is computed under the 32-byte key. The first 6 digest bytes,
    // read big-endian, give a seed from 0 to 2^48-1 that is the same for the same name and key.
    HMAC(EVP_sha256(), cle_variations.data(), static_cast<int>(cle_variations.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &digest_len);
    std::int64_t seed = 0;
    for (int i = 0; i < 6; ++i)
        seed = (seed << 8) | digest[i];

    Settings::Fields fields;
    // Only the fields present in the request overwrite the defaults held in Fields.
    for (auto name : studio_fields)
        if (auto it = settings.find(std::string(name)); it != settings.end())
            *Settings::field(fields, name) = *it;
    fields.seed = seed;
    return Settings(fields);
}

namespace {

std::string public_phase(const Json& status)
{
    // A missing or non-string status counts as finished, like any status other than queued,
    // running or cancelled.
    std::string text = status.is_string() ? status.get<std::string>() : "";
    if (text == "queued" || text == "running")
        return "Préparation en cours";
    if (text == "cancelled")
        return "Arrêté";
    return "Terminé";
}

const Json& list_of(const Json& state, const char* key)
{
    // A list that is absent or not an array reads as empty, so a partial state still yields empty
    // results, errors and duplicates.
    static const Json empty = Json::array();
    const Json& list = member(state, key);
    return list.is_array() ? list : empty;
}

Json public_result(const Json& entry)
{
    // Read in place: a result's source and validation records are large, and
    // a snapshot reads every result.
    static const Json no = false;
    const Json& source = member(entry, "source");
    Json result = Json::object();
    // Only the source's name and kind and the validation's decodable flag leave each result.
    // decodable reads false when absent; the other absent members become null.
    result["source"] = Json{{"name", member(source, "name")}, {"kind", member(source, "kind")}};
    result["variant"] = member(entry, "variant");
    result["file"] = member(entry, "file");
    result["validation"] = Json{{"decodable", member(member(entry, "validation"), "decodable", no)}};
    return result;
}

Json public_error(const Json& entry)
{
    Json error = Json::object();
    // Source, variant and variants_skipped are copied only when present. The error text is always
    // replaced by its public message, and a missing or non-string error is read as empty text.
    for (const char* key : {"source", "variant", "variants_skipped"})
        if (entry.contains(key))
            error[key] = entry[key];
    Json text = entry.value("error", Json(""));
    error["error"] = message_public(text.is_string() ? text.get<std::string>() : "");
    return error;
}

}  // namespace

Json instantane_public(const Json& state)
{
    Json snapshot = Json::object();
    // These fields are copied only when present; the contract version and the phase are always
    // added.
    for (const char* key : {"id", "status", "total", "completed", "failed", "fraction", "current", "preview",
                            "output_directory", "elapsed_seconds"})
        if (state.contains(key))
            snapshot[key] = state[key];
    snapshot["studio_contract_version"] = VERSION;
    snapshot["phase"] = public_phase(state.value("status", Json()));
    Json results = Json::array(), errors = Json::array(), duplicates = Json::array();
    for (const auto& entry : list_of(state, "results"))
        results.push_back(public_result(entry));
    for (const auto& entry : list_of(state, "errors"))
        errors.push_back(public_error(entry));
    for (const auto& entry : list_of(state, "duplicates"))
        duplicates.push_back(Json{{"first", member(entry, "first")}, {"identical", member(entry, "identical")}});
    snapshot["results"] = std::move(results);
    snapshot["errors"] = std::move(errors);
    snapshot["duplicates"] = std::move(duplicates);
    return snapshot;
}

}  // namespace orvane
