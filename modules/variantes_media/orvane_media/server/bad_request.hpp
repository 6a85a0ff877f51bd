#pragma once
// A request that is malformed in itself: a length that is no integer, a body
// not received, not JSON or not of the kind the route reads. Its text
// carries none of the public keywords, so it always answers the general text.

#include <stdexcept>

namespace orvane {

class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace orvane
