/*
 * Keeps one process-wide map from architecture name to config parser, guarded by a mutex, with
 * lookup, registration and the built-in set.
 */
#include "nam/ArchitectureRegistry.h"

#include "nam/ConvNet.h"
#include "nam/LSTM.h"
#include "nam/Linear.h"
#include "nam/ModelError.h"
#include "nam/SlimmableContainer.h"
#include "nam/WaveNet.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace nam
{
namespace
{
struct Registry
{
    std::mutex mutex;
    std::map<std::string, ConfigParser> parsers;
};

Registry& registry()
{
    // A function-local static, built on first use with thread-safe initialisation.
    static Registry instance;
    return instance;
}
} // namespace

bool isArchitectureRegistered (const std::string& name)
{
    auto& r = registry();
    std::lock_guard lock (r.mutex);
    return r.parsers.count (name) > 0;
}

void registerArchitecture (const std::string& name, ConfigParser parser)
{
    auto& r = registry();
    std::lock_guard lock (r.mutex);
    // emplace leaves an existing entry untouched, so registering a name twice throws instead of
    // replacing the parser.
    if (! r.parsers.emplace (name, std::move (parser)).second)
        throw std::invalid_argument ("architecture \"" + name + "\" is already registered");
}

ConfigParser findArchitecture (const std::string& name)
{
    auto& r = registry();
    std::lock_guard lock (r.mutex);
    const auto found = r.parsers.find (name);
    if (found == r.parsers.end())
        throw ModelError ("unknown architecture \"" + name + "\"");
    // Returned as a copy, so the caller runs the parser after the lock is released.
    return found->second;
}

void registerDefaultArchitectures()
{
    const std::pair<const char*, ConfigParser> defaults[] = {
        { "WaveNet", parseWaveNetConfig },  { "SlimmableContainer", parseSlimmableContainerConfig },
        { "ConvNet", parseConvNetConfig },  { "LSTM", parseLSTMConfig },
        { "Linear", parseLinearConfig },
    };
    auto& r = registry();
    std::lock_guard lock (r.mutex);
    // Names already present keep their parsers without an error, so repeated calls, or calls after
    // a custom parser took a default name, do not throw.
    for (const auto& [name, parser] : defaults)
        r.parsers.emplace (name, parser);
}
} // namespace nam
