// Parse time of outside XML: Service::UntrustedXml (expat) against JUCE's XmlDocument on
// the 20 factory presets and on a host state's one-line text, rounds of each in turn,
// best round of each. Also times the largest documents the limits let through.
#include "presets/UntrustedXml.h"
#include "resources/NamedResources.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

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
} // namespace

int main()
{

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
    return 0;
}
