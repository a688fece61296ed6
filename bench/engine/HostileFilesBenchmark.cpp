// How long hostile and broken input files take to be refused: each cabinet file read on
// its own, the custom cabinet list built from a folder of them, and each hostile model
// file. The tests check that these are refused in bounded memory and never hang; how
// quickly depends on the machine and its load, so it is measured here, best of seven
// rounds, with the load average beside it.
#include "dsp/ImpulseResponse.h"
#include "engine/EqAudioProcessor.h"
#include "nam/ArchitectureRegistry.h"
#include "nam/ModelError.h"
#include "nam/ModelFactory.h"

#include "tests/dsp/HostileWav.h"
#include "tests/nam/HostileModels.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int rounds = 7;

/** The fastest of the rounds, in milliseconds. */
double bestMilliseconds (const std::function<void()>& work)
{
    double best = 1.0e30;
    for (int round = 0; round < rounds; ++round)
    {
        const auto start = Clock::now();
        work();
        best = std::min (best, std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }
    return best;
}

std::string loadAverage()
{
    std::ifstream file ("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Timing
{
    std::string name;
    double milliseconds;
};

void report (const char* title, std::vector<Timing> timings)
{
    std::sort (timings.begin(), timings.end(), [] (const Timing& a, const Timing& b) { return a.milliseconds > b.milliseconds; });
    double total = 0.0;
    for (const auto& timing : timings)
        total += timing.milliseconds;
    std::printf ("%s: %zu inputs, %.3f ms in all, slowest:\n", title, timings.size(), total);
    for (size_t k = 0; k < std::min<size_t> (3, timings.size()); ++k)
        std::printf ("    %-52s %8.3f ms\n", timings[k].name.c_str(), timings[k].milliseconds);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::createTempFile ("hostile-files");
    folder.createDirectory();
    const auto paths = zelvo::test::writeHostileWavFiles (folder);
    const auto claims = folder.getChildFile ("claims gigabytes.wav");
    const auto claimBytes = zelvo::test::dataClaimingGigabytes();
    claims.replaceWithData (claimBytes.getData(), claimBytes.getSize());

    std::printf ("Load average at the start: %s\n", loadAverage().c_str());

    std::vector<Timing> wavTimings;
    for (const auto& path : paths)
        wavTimings.push_back ({ juce::File (path).getFileName().toStdString(), bestMilliseconds ([&]
        {
            dsp::ImpulseResponse::canReadFile (path.toRawUTF8());
            dsp::ImpulseResponse ir (path.toRawUTF8(), 48000.0);
        }) });
    wavTimings.push_back ({ claims.getFileName().toStdString(), bestMilliseconds ([&]
    {
        dsp::ImpulseResponse ir (claims.getFullPathName().toRawUTF8(), 48000.0);
    }) });
    report ("Cabinet files, checked and read", wavTimings);

    EqAudioProcessor engine;
    const auto folderTime = bestMilliseconds ([&] { engine.loadCustomIRFolder (paths[0]); });
    std::printf ("Custom cabinet list of the folder (%d files): %.3f ms\n", paths.size() + 1, folderTime);

    nam::registerDefaultArchitectures();
    std::vector<Timing> modelTimings;
    for (const auto& model : zelvo::test::hostileModels())
        modelTimings.push_back ({ model.name, bestMilliseconds ([&]
        {
            try
            {
                nam::get_dsp (nam::parseModelText (model.text));
            }
            catch (const nam::ModelError&)
            {
            }
        }) });
    report ("Hostile model files, refused", modelTimings);

    std::printf ("Load average at the end: %s\n", loadAverage().c_str());
    folder.deleteRecursively();
    return 0;
}
