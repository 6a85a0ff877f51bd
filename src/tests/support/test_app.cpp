/*
 * TestApp holds an AppCore through a shared pointer. plugin appends to its plugins, set_state
 * assigns into states by type, and each handle shares that same core.
 */
#include "support/test_app.hpp"

#include "cadre/app_core.hpp"

namespace orvane::essai {

TestApp::TestApp() : core_(std::make_shared<cadre::AppCore>()) {}

TestApp& TestApp::plugin(std::unique_ptr<cadre::Plugin> plugin)
{
    core_->plugins.push_back(std::move(plugin));
    return *this;
}

void TestApp::set_state(std::type_index type, std::shared_ptr<void> value)
{
    // Assigning replaces any earlier value stored for the same type.
    core_->states[type] = std::move(value);
}

cadre::AppHandle TestApp::handle() const
{
    return cadre::AppHandle(core_);
}

}  // namespace orvane::essai
