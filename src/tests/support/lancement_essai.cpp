/*
 * lancer builds the application on the context, prints the error and returns 101 on failure, and
 * otherwise runs the application's loop with the callback.
 */
#include "support/lancement_essai.hpp"

#include <cstdio>
#include <utility>

namespace orvane::essai {

int lancer(cadre::Builder& builder, cadre::Context contexte, cadre::RunCallback sur_evenement)
{
    auto app = builder.build(std::move(contexte));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 101;
    }
    app.value().run(std::move(sur_evenement));
}

}  // namespace orvane::essai
