// Parse time of outside XML: Service::UntrustedXml (expat) against JUCE's XmlDocument on
// the 20 factory presets and on a host state's one-line text, rounds of each in turn,
// best round of each (wall time). Also times the largest documents the limits let
// through; then, on a prepared engine, the worst shapes of 960 KB and every hostile
// document beside a plain document of 960 KB, each as a host state block
// (setStateInformation) and as a preset file (PresetManager::loadPreset), in rounds that
// time every document once, each compared with the plain document of its own round
// (thread CPU time).
#include "engine/EqAudioProcessor.h"
#include "presets/UntrustedXml.h"
#include "resources/NamedResources.h"
#include "tests/presets/HostileXml.h"
#include "tests/presets/IsolatedEnvironment.h"
#include "tests/presets/XmlShapes.h"
#include "tests/engine/HostStateBlock.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

// The engine writes its presets folder below HOME: a private one here.
zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));

namespace
{
using Clock = std::chrono::steady_clock;

template <typename Parse>
double roundMicroseconds (const std::vector<std::string>& documents, int repeats, Parse&& parse)
{
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i)
        for (const auto& document : documents)
            if (! parse (document))
                std::abort();
    const auto elapsed = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
    return elapsed / (repeats * (double) documents.size());
}

bool parseUntrusted (const std::string& text)
{
    juce::String error;
    return Service::UntrustedXml::parse (text.data(), text.size(), error) != nullptr;
}

bool parseWithJuce (const std::string& text)
{
    return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size())) != nullptr;
}

/** Eleven rounds of each parser in turn; the best round of each. */
void compare (const char* what, const std::vector<std::string>& documents, int repeats)
{
    auto ours = 1.0e300, juces = 1.0e300;
    for (int round = 0; round < 11; ++round)
    {
        ours = std::min (ours, roundMicroseconds (documents, repeats, parseUntrusted));
        juces = std::min (juces, roundMicroseconds (documents, repeats, parseWithJuce));
    }
    std::printf ("%-44s %10.1f us %10.1f us   %.2fx\n", what, ours, juces, juces / ours);
}
/** One document on both paths into the engine: as a host state block and as a preset
    file of its own. */
struct Case
{
    std::string name;
    juce::MemoryBlock block;
    juce::String presetName;
    bool accepted;
};

/** Thread CPU time of each case on each path, one entry per round, in milliseconds. */
struct CaseTimes
{
    std::vector<double> state, preset;
};

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

/** Per-round ratios of one case to the plain document: median, least and largest. */
struct RatioSpread
{
    double median, least, most;
};

RatioSpread ratioToPlain (const std::vector<double>& times, const std::vector<double>& plain)
{
    std::vector<double> ratios;
    for (size_t round = 0; round < times.size(); ++round)
        ratios.push_back (times[round] / plain[round]);
    return { median (ratios), *std::min_element (ratios.begin(), ratios.end()), *std::max_element (ratios.begin(), ratios.end()) };
}

void printLoad (const char* when)
{
    double load[3] {};
    getloadavg (load, 3);
    std::printf ("load average %s: %.1f %.1f %.1f\n", when, load[0], load[1], load[2]);
}

/** The worst shapes at 960 KB and every hostile document beside the plain document of 960 KB,
    on both paths into a prepared engine. Each round times every case once, the plain
    document first, so that a shape is compared with the plain document of its own round:
    the machine's load changes from second to second and moves both alike. Thread CPU
    time, so that the time slices other processes take are not counted. */
void compareShapes()
{
    EqAudioProcessor engine;
    engine.prepareToPlay (48000.0, 512);
    auto& presets = *engine.presetManager;
    // The largest size at which both paths accept every shape.
    constexpr size_t bytes = zelvo::test::largestRestoredBytes;
    constexpr int rounds = 101;

    std::vector<Case> cases;
    const auto add = [&] (std::string name, const std::string& document, bool accepted)
    {
        const auto presetName = "Case" + juce::String ((int) cases.size());
        if (! Service::PresetManager::getPresetFile (presetName).replaceWithData (document.data(), document.size()))
            std::abort();
        cases.push_back ({ std::move (name), zelvo::test::hostStateBlockOf (document), presetName, accepted });
    };
    add ("plain (one long value)", zelvo::test::plainDocument (bytes), true);
    for (const auto& shape : zelvo::test::worstXmlShapes())
        add (shape.name, shape.make (bytes), true);
    const auto firstHostile = cases.size();
    for (const auto& document : zelvo::test::hostileXmlDocuments())
        add (document.what, document.bytes, false);

    // Once untimed: both paths must accept every shape and refuse every hostile document,
    // or the times below would be of something else.
    for (const auto& c : cases)
    {
        const auto before = engine.valueTreeState.state;
        engine.setStateInformation (c.block.getData(), (int) c.block.getSize());
        const bool stateAccepted = engine.valueTreeState.state != before;
        const bool presetAccepted = presets.loadPreset (c.presetName).wasOk();
        if (stateAccepted != c.accepted || presetAccepted != c.accepted)
        {
            std::fprintf (stderr, "%s: %s as a state block, %s as a preset file\n", c.name.c_str(),
                          stateAccepted ? "accepted" : "refused", presetAccepted ? "accepted" : "refused");
            std::abort();
        }
    }

    std::vector<CaseTimes> times (cases.size());
    const auto milliseconds = [] (auto&& step)
    {
        const auto start = zelvo::test::threadCpuSeconds();
        step();
        return (zelvo::test::threadCpuSeconds() - start) * 1000.0;
    };
    printLoad ("before the rounds");
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto& c = cases[i];
            times[i].state.push_back (milliseconds ([&] { engine.setStateInformation (c.block.getData(), (int) c.block.getSize()); }));
            times[i].preset.push_back (milliseconds ([&] { presets.loadPreset (c.presetName); }));
        }
    printLoad ("after the rounds");

    const auto& plain = times[0];
    const auto printCase = [&] (size_t i, const char* format)
    {
        const auto state = ratioToPlain (times[i].state, plain.state), preset = ratioToPlain (times[i].preset, plain.preset);
        std::printf (format, cases[i].name.c_str(), median (times[i].state), state.median, state.least, state.most,
                     median (times[i].preset), preset.median, preset.least, preset.most);
    };
    std::printf ("\nThread CPU time, %d rounds after one untimed; each round times the plain document, every shape and every hostile "
                 "document once, on both paths. \"/ plain\": each round's time over the plain document's in the same round, the median "
                 "of the rounds (least-largest).\n",
                 rounds);
    std::printf ("%-52s %11s %21s %11s %21s\n", "960 KB document", "state ms", "/ plain", "preset ms", "/ plain");
    for (size_t i = 0; i < firstHostile; ++i)
        printCase (i, "%-52s %11.2f %6.2f (%5.2f-%5.2f) %11.2f %6.2f (%5.2f-%5.2f)\n");

    std::printf ("\n%-52s %11s %21s %11s %21s\n", "hostile document, refused", "state ms", "/ plain", "preset ms", "/ plain");
    for (size_t i = firstHostile; i < cases.size(); ++i)
        printCase (i, "%-52s %11.3f %6.4f (%.4f-%.4f) %11.3f %6.4f (%.4f-%.4f)\n");
}
} // namespace

int main()
{
    // As the *LinearTime* tests do: otherwise every 1 MB buffer is fresh pages from the
    // system, a page fault per 4 KB that the first document through a path pays most of
    // and that then swamps the work per byte being compared.
    zelvo::test::keepLargeBuffersInTheHeap();
    const juce::ScopedJuceInitialiser_GUI juce;

    std::vector<std::string> factory;
    for (int number = 1; number <= 20; ++number)
    {
        int size = 0;
        const auto name = "_" + juce::String (number) + "_preset";
        const char* data = getNamedResource (name.toRawUTF8(), size);
        factory.emplace_back (data, (size_t) size);
    }

    // A host state block holds the tree as one line of XML after the declaration.
    const auto first = juce::parseXML (juce::String::fromUTF8 (factory[0].data(), (int) factory[0].size()));
    const auto state = first->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();

    std::string widest = "<Vantorel>";
    for (int i = 1; i < Service::UntrustedXml::maxElements; ++i)
        widest += "<PARAM id=\"p" + std::to_string (i) + "\" value=\"" + std::to_string (i) + ".5\"/>";
    widest += "</Vantorel>";
    std::string longest = "<Vantorel a=\"" + std::string (Service::UntrustedXml::maxBytes - 16, 'x') + "\"/>";

    std::printf ("%-44s %13s %13s   %s\n", "document (wall time per parse)", "expat", "JUCE", "JUCE / expat");
    compare ("factory preset (mean of the 20)", factory, 200);
    compare ("factory preset 1 as host state text", { state }, 2000);
    compare ("4,096 elements (limit)", { widest }, 5);
    compare ("1 MB attribute (limit)", { longest }, 5);

    compareShapes();
    return 0;
}
