/*
 * Talks HTTP to the local media engine through libcurl. A request first makes sure of the engine,
 * then takes the token cached in Etat or reads it from the engine's root page. It sends the
 * request with the token in an X-Orvane-Token header. A 403 on the first pass forces a fresh
 * reading of the token and one more try. Each exchange gets its own easy handle with curl's global
 * setup done once, and the body is gathered into a string. Answers are parsed as JSON, with null
 * for anything else. Errors come back as text from curl, from the page parse or from the engine's
 * "error" field.
 */
#include "medias/client_moteur.hpp"

#include "medias/processus_moteur.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace orvane::medias {
namespace {

// No trailing slash; each path supplies its own.
const std::string URL_BASE = "http://127.0.0.1:" + std::to_string(PORT_MOTEUR);
// The token is searched for as this literal text in the page.
constexpr std::string_view MARQUEUR = "const token='";

// Lets Agent free the handle on every return path.
struct LibereCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Agent = std::unique_ptr<CURL, LibereCurl>;

// Owns a curl header list; copying is deleted so the list is never freed twice.
class Entetes {
public:
    Entetes() = default;
    ~Entetes() { curl_slist_free_all(liste_); }
    Entetes(const Entetes&) = delete;
    Entetes& operator=(const Entetes&) = delete;

    cadre::Result<void> ajouter(const std::string& ligne)
    {
        // On failure curl returns null and leaves the old list untouched, so it is kept and still
        // freed by the destructor.
        curl_slist* liste = curl_slist_append(liste_, ligne.c_str());
        if (!liste)
            return cadre::failure(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        liste_ = liste;
        return {};
    }
    curl_slist* get() const { return liste_; }

private:
    curl_slist* liste_ = nullptr;
};

struct ReponseHttp {
    long statut = 0;
    std::string corps;
};

// curl's write callback. Returning the full byte count tells curl the data was taken; any other
// count would abort the transfer.
std::size_t recevoir(char* donnees, std::size_t taille, std::size_t nombre, void* sortie)
{
    static_cast<std::string*>(sortie)->append(donnees, taille * nombre);
    return taille * nombre;
}

// A new handle for every exchange, so no connection is ever reused. Statuses
// stay answers; one time limit covers the whole exchange. The token never
// goes through a proxy, whatever the environment says.
Agent agent_moteur()
{
    static std::once_flag initialise;
    // call_once keeps curl_global_init to a single call even when several workers make the first
    // request at once.
    std::call_once(initialise, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Agent agent(curl_easy_init());
    if (!agent)
        return agent;
    // Keeps curl from using signals for its timeouts, as it runs on worker threads.
    curl_easy_setopt(agent.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(agent.get(), CURLOPT_PROXY, "");
    // 60 seconds becomes 60000 ms, covering connection and transfer together.
    curl_easy_setopt(agent.get(), CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(DELAI_REQUETE_MOTEUR).count()));
    return agent;
}

bool valeur_d_entete_admise(std::string_view valeur)
{
    // Control characters other than tab, and DEL, are refused; a token holding "\r\n" would
    // otherwise start a new header line.
    for (unsigned char c : valeur)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    return true;
}

// A value that would break the header line is refused, never sent.
cadre::Result<void> entete_jeton(Entetes& entetes, const std::string& jeton)
{
    if (!valeur_d_entete_admise(jeton))
        return cadre::failure("valeur d'en-tête X-Orvane-Token refusée");
    // "Name;" is how the client sends a header whose value is empty.
    return entetes.ajouter(jeton.empty() ? "X-Orvane-Token;" : "X-Orvane-Token: " + jeton);
}

// One exchange; `corps` set means POST with it.
cadre::Result<ReponseHttp> echanger(const std::string& url, const Entetes& entetes, const std::string* corps)
{
    Agent agent = agent_moteur();
    if (!agent)
        return cadre::failure(curl_easy_strerror(CURLE_FAILED_INIT));
    ReponseHttp reponse;
    // curl writes its detailed message here on failure. While it stays empty, the code's generic
    // text is used below.
    char detail[CURL_ERROR_SIZE] = "";
    CURL* c = agent.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The list is not copied, so the caller's Entetes must live until perform returns, which it
    // does in both callers.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, entetes.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoir);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reponse.corps);
    if (corps) {
        // Setting POSTFIELDS makes the request a POST. The data is not copied, so `corps` must
        // outlive perform, and the explicit size avoids relying on a terminating zero.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, corps->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps->size()));
    }
    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK)
        return cadre::failure(detail[0] ? detail : curl_easy_strerror(code));
    // Any status, 4xx and 5xx included, comes back as an answer; statut stays 0 if none was
    // received.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reponse.statut);
    return reponse;
}

cadre::Result<std::string> lire_jeton(Etat& etat)
{
    Entetes aucun;
    // The root page is fetched without any token header.
    auto page = echanger(URL_BASE + "/", aucun, nullptr);
    if (!page)
        return cadre::failure(page.error());
    auto jeton = jeton_de_la_page(page.value().corps);
    if (!jeton)
        return jeton;
    // Cached so later requests skip the page read.
    etat.jeton_moteur.avec([&](std::optional<std::string>& champ) { champ = jeton.value(); });
    return jeton;
}

cadre::Result<ReponseHttp> envoyer(const std::string& url, const std::string& methode,
                                   const std::optional<cadre::Json>& corps, const std::string& jeton)
{
    Entetes entetes;
    if (auto fait = entete_jeton(entetes, jeton); !fait)
        return cadre::failure(fait.error());
    // A GET sends neither a body nor a content type.
    if (methode == "GET")
        return echanger(url, entetes, nullptr);
    if (auto fait = entetes.ajouter("Content-Type: application/json"); !fait)
        return cadre::failure(fait.error());
    // Large bodies go at once, without waiting for a "100 Continue".
    if (auto fait = entetes.ajouter("Expect:"); !fait)
        return cadre::failure(fait.error());
    // A missing body is sent as "{}"; dump gives compact JSON.
    const std::string texte = corps ? corps->dump() : "{}";
    return echanger(url, entetes, &texte);
}

cadre::Json texte_json(const std::string& texte)
{
    // Parsing with exceptions off. Invalid text, an empty body included, yields the null Json.
    auto valeur = cadre::Json::parse(texte, nullptr, false);
    return valeur.is_discarded() ? cadre::Json() : valeur;
}

}  // namespace

cadre::Result<std::string> jeton_de_la_page(std::string_view page)
{
    // For a page holding const token='abc'; the token starts after the marker's quote and ends at
    // the next quote, giving "abc". Quotes with nothing between them give an empty token.
    auto debut = page.find(MARQUEUR);
    if (debut == std::string_view::npos)
        return cadre::failure("jeton du moteur introuvable");
    debut += MARQUEUR.size();
    auto fin = page.find('\'', debut);
    if (fin == std::string_view::npos)
        return cadre::failure("jeton du moteur illisible");
    return std::string(page.substr(debut, fin - debut));
}

cadre::Result<cadre::Json> requete_moteur(const cadre::AppHandle& app, const std::string& methode,
                                          const std::string& chemin, const std::optional<cadre::Json>& corps)
{
    // Looks up the shared Etat and forwards to the overload below.
    return requete_moteur(app.state<Etat>(), methode, chemin, corps);
}

cadre::Result<cadre::Json> requete_moteur(Etat& etat, const std::string& methode, const std::string& chemin,
                                          const std::optional<cadre::Json>& corps)
{
    // If the engine cannot be made ready, the request fails before any token is read.
    auto pret = assurer_moteur(etat);
    if (!pret)
        return cadre::failure(pret.error());
    const std::string url = URL_BASE + chemin;
    // The first pass uses the cached token, reading the page only when none is cached. The second
    // pass, reached only after a 403, always rereads it. A 403 there falls through to the error
    // handling, so the loop runs at most twice.
    for (bool premier_passage = true, rafraichir = false;; premier_passage = false, rafraichir = true) {
        std::optional<std::string> jeton;
        if (!rafraichir)
            jeton = etat.jeton_moteur.avec([](std::optional<std::string>& champ) { return champ; });
        if (!jeton) {
            auto lu = lire_jeton(etat);
            if (!lu)
                return cadre::failure(lu.error());
            jeton = std::move(lu).value();
        }
        auto reponse = envoyer(url, methode, corps, *jeton);
        if (!reponse)
            return cadre::failure(reponse.error());
        if (reponse.value().statut == 403 && premier_passage)
            continue;
        auto valeur = texte_json(reponse.value().corps);
        // Statuses below 400 give the parsed JSON, even when it is null.
        if (reponse.value().statut < 400)
            return valeur;
        // A 500 answering {"error":"x"} fails with "x"; other failing answers get the generic
        // text.
        if (valeur.is_object() && valeur.contains("error") && valeur["error"].is_string())
            return cadre::failure(valeur["error"].get<std::string>());
        return cadre::failure("Erreur de Variantes médias.");
    }
}

}  // namespace orvane::medias
