/*
 * Holds either a value or an error text, and converts implicitly from a value or from
 * failure(...), so functions can return either with a plain return. Callers test it as a bool
 * before calling value(). Asking a failure for its value throws std::bad_variant_access.
 */
#pragma once
// The outcome of a framework operation: a value, or an error text meant to
// reach the caller unchanged.

#include <string>
#include <utility>
#include <variant>

namespace orvane::cadre {

struct Failure {
    std::string text;
};

inline Failure failure(std::string text)
{
    return Failure{std::move(text)};
}

template <class T>
class Result {
public:
    // Index 0 is the value and index 1 the error, chosen by in_place_index, so a T that is itself
    // std::string still lands in the right slot.
    Result(T value) : content_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : content_(std::in_place_index<1>, std::move(f.text)) {}

    bool ok() const noexcept { return content_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { return std::get<0>(content_); }
    T&& value() && { return std::get<0>(std::move(content_)); }
    const T& value() const& { return std::get<0>(content_); }
    const std::string& error() const { return std::get<1>(content_); }

private:
    std::variant<T, std::string> content_;
};

template <>
class Result<void> {
public:
    Result() = default;
    // Default construction means success, and only a Failure sets the flag. error() is empty on
    // success.
    Result(Failure f) : error_(std::move(f.text)), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace orvane::cadre
