/*
 * Prepares the process, then starts the application with GTK dialogs.
 */
#include "cadre/process_setup.hpp"
#include "main/entree.hpp"

int main()
{
    orvane::cadre::prepare_process();
    orvane::bureau::lancer_application(std::make_unique<orvane::cadre::GtkDialogs>());
}
