/*
 * Parses a model file's version string as exactly three dot-separated decimal numbers and checks
 * it against the range this code reads. checkVersion throws for malformed or unsupported text.
 * isVersionFullySupported only reports whether the file may carry keys added after 0.7.0.
 */
#include "nam/Version.h"

#include "nam/ModelError.h"

#include <array>
#include <optional>

namespace nam
{
namespace
{
std::optional<std::array<long, 3>> parseVersion (const std::string& text)
{
    std::array<long, 3> parts {};
    std::size_t position = 0;
    for (int part = 0; part < 3; ++part)
    {
        if (part > 0)
        {
            if (position >= text.size() || text[position] != '.')
                return std::nullopt;
            ++position;
        }
        const std::size_t start = position;
        long value = 0;
        // Each part is capped at nine digits so the value fits in a long. A tenth digit ends the
        // loop, and the dot test that follows rejects it: "1234567890.0.0" fails there.
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 9)
            value = value * 10 + (text[position++] - '0');
        if (position == start)
            return std::nullopt;
        parts[(std::size_t) part] = value;
    }
    if (position != text.size())
        return std::nullopt;
    return parts;
}
} // namespace

void checkVersion (const std::string& version)
{
    const auto parts = parseVersion (version);
    if (! parts)
        throw ModelError ("model version \"" + version + "\" is not of the form MAJOR.MINOR.PATCH");
    const auto [major, minor, patch] = *parts;
    if (major != 0 || minor < 5 || minor > 7)
        throw ModelError ("model version " + version + " is not supported (0.5.0 to 0.7.x are)");
}

bool isVersionFullySupported (const std::string& version)
{
    const auto parts = parseVersion (version);
    // Worked cases: "0.7.0" passes, "0.7.3" fails because minor 7 needs patch 0, and "0.6.9"
    // passes.
    return parts && (*parts)[0] == 0 && (*parts)[1] >= 5 && ((*parts)[1] < 7 || (*parts)[2] == 0);
}
} // namespace nam
