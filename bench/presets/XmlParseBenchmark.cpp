// Parse time of outside XML: Service::UntrustedXml (expat) against JUCE's XmlDocument on
// the 20 factory presets and on a host state's one-line text, rounds of each in turn,
// best round of each. Also times the largest documents the limits let through; the
// worst shapes of 1 MB beside a plain document of 1 MB, each as a host state block
// (setStateInformation) and as a preset file (PresetManager::loadPreset) on a prepared
// engine; and how long each hostile document takes to be refused on both paths.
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
/** Best wall time of runs of a step, in milliseconds. */
template <typename Step>
double bestMilliseconds (int runs, Step&& step)
{
    auto best = 1.0e300;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = Clock::now();
        step();
        best = std::min (best, std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }
    return best;
}

/** The worst shapes at 1 MB beside the plain document of the same size, on both paths
    into a prepared engine; then every hostile document's refusal. */
void compareShapes()
{
    EqAudioProcessor engine;
    engine.prepareToPlay (48000.0, 512);
    auto& presets = *engine.presetManager;
    constexpr size_t bytes = Service::UntrustedXml::maxBytes - 64;
    constexpr int runs = 7;

    const auto time = [&] (const std::string& document, bool& accepted, double& stateMs, double& presetMs)
    {
        const auto block = zelvo::test::hostStateBlockOf (document);
        const auto before = engine.valueTreeState.state;
        engine.setStateInformation (block.getData(), (int) block.getSize());
        accepted = engine.valueTreeState.state != before;
        stateMs = bestMilliseconds (runs, [&] { engine.setStateInformation (block.getData(), (int) block.getSize()); });

        const auto file = Service::PresetManager::getPresetFile ("Shape");
        if (! file.replaceWithData (document.data(), document.size()))
            std::abort();
        if (presets.loadPreset ("Shape").wasOk() != accepted)
            std::abort(); // the two paths must agree
        presetMs = bestMilliseconds (runs, [&] { presets.loadPreset ("Shape"); });
    };

    bool accepted = false;
    double plainState = 0.0, plainPreset = 0.0;
    time (zelvo::test::plainDocument (bytes), accepted, plainState, plainPreset);
    if (! accepted)
        std::abort();
    std::printf ("\n%-44s %13s %9s %13s %9s\n", "1 MB document (best of 7)", "state block", "/ plain", "preset file", "/ plain");
    std::printf ("%-44s %10.1f ms %9s %10.1f ms %9s\n", "plain (one long value)", plainState, "1.0", plainPreset, "1.0");
    for (const auto& shape : zelvo::test::worstXmlShapes())
    {
        double stateMs = 0.0, presetMs = 0.0;
        time (shape.make (bytes), accepted, stateMs, presetMs);
        if (! accepted)
            std::abort();
        std::printf ("%-44s %10.1f ms %9.1f %10.1f ms %9.1f\n", shape.name, stateMs, stateMs / plainState, presetMs, presetMs / plainPreset);
    }

    std::printf ("\n%-52s %13s %13s\n", "hostile document, refused (best of 3)", "state block", "preset file");
    for (const auto& document : zelvo::test::hostileXmlDocuments())
    {
        const auto block = zelvo::test::hostStateBlockOf (document.bytes);
        const auto stateMs = bestMilliseconds (3, [&] { engine.setStateInformation (block.getData(), (int) block.getSize()); });
        const auto file = Service::PresetManager::getPresetFile ("Hostile");
        if (! file.replaceWithData (document.bytes.data(), document.bytes.size()))
            std::abort();
        const auto presetMs = bestMilliseconds (3, [&] { presets.loadPreset ("Hostile"); });
        std::printf ("%-52s %10.2f ms %10.2f ms\n", document.what, stateMs, presetMs);
    }
}
} // namespace

int main()
{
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

    std::printf ("%-44s %13s %13s   %s\n", "document (time per parse)", "expat", "JUCE", "JUCE / expat");
    compare ("factory preset (mean of the 20)", factory, 200);
    compare ("factory preset 1 as host state text", { state }, 2000);
    compare ("4,096 elements (limit)", { widest }, 5);
    compare ("1 MB attribute (limit)", { longest }, 5);

    compareShapes();
    return 0;
}
