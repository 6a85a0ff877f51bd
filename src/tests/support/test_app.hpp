#pragma once
// An application for tests that drive plug-ins and managed state without a
// display: no window, no GTK, and plug-ins are not initialised; the runtime
// and the asset scope are the real ones.

#include "cadre/app.hpp"

#include <memory>
#include <typeindex>

namespace orvane::essai {

class TestApp {
public:
    TestApp();

    TestApp& plugin(std::unique_ptr<cadre::Plugin> plugin);
    // Unlike the builder's, a second value of the same type replaces the first,
    // so that each test can start from a fresh one.
    template <class T, class... A>
    T& manage(A&&... args)
    {
        auto value = std::make_shared<T>(std::forward<A>(args)...);
        set_state(typeid(T), value);
        return *value;
    }

    cadre::AppHandle handle() const;

private:
    void set_state(std::type_index type, std::shared_ptr<void> value);

    std::shared_ptr<cadre::AppCore> core_;
};

}  // namespace orvane::essai
