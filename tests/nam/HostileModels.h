#pragma once

#include <string>
#include <vector>

namespace zelvo::test
{
/** A model file the loader must refuse with nam::ModelError, quickly and without
    allocating what its config asks for. */
struct HostileModel
{
    std::string name;
    std::string text;
    std::string reason;   // part of the error message
};

/** Generated in memory: deep nesting, configs whose weights are missing or would not
    fit, and integer or float fields out of range. */
std::vector<HostileModel> hostileModels();
} // namespace zelvo::test
