#pragma once

#include <stdexcept>

namespace nam
{
/** Raised while a model is built from a file it cannot run: bad version, unknown
    architecture, a config that does not fit, or a weights array of the wrong length. */
class ModelError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
} // namespace nam
