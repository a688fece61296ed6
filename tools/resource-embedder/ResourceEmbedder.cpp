// Turns resource files into C++ sources for the lookup declared in
// resources/NamedResources.h.
//
//   resource-embedder data OUT.cpp SYMBOL FILE     one file's bytes as a constant array
//   resource-embedder table OUT.cpp FILE...        the name table over all of them
//
// Resource names follow JUCE's binary-data convention so that a file named
// "AMP1GAIN7.5.wav.nam" is found as "AMP1GAIN7_5_wav_nam" and "12.preset" as
// "_12_preset": every character that is not an ASCII letter or digit becomes '_',
// and a leading digit gets a '_' in front.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::string resourceNameFor (const std::string& path)
{
    const auto slash = path.find_last_of ("/\\");
    const std::string fileName = slash == std::string::npos ? path : path.substr (slash + 1);
    std::string name;
    for (const unsigned char c : fileName)
        name += std::isalnum (c) != 0 && c < 128 ? static_cast<char> (c) : '_';
    if (! name.empty() && std::isdigit (static_cast<unsigned char> (name.front())) != 0)
        name.insert (name.begin(), '_');
    return name;
}

std::string symbolFor (const std::string& resourceName) { return "resource" + resourceName; }

bool writeIfChanged (const std::string& path, const std::string& text)
{
    std::ifstream existing (path, std::ios::binary);
    if (existing)
    {
        const std::string old ((std::istreambuf_iterator<char> (existing)), std::istreambuf_iterator<char>());
        if (old == text)
            return true;
    }
    std::ofstream out (path, std::ios::binary);
    out << text;
    return static_cast<bool> (out);
}

int writeData (const std::string& outPath, const std::string& inPath)
{
    std::ifstream in (inPath, std::ios::binary);
    if (! in)
    {
        std::cerr << "resource-embedder: cannot read " << inPath << "\n";
        return 1;
    }
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto name = resourceNameFor (inPath);

    std::ostringstream text;
    text << "// Generated from " << inPath << "; do not edit.\n"
         << "extern const char " << symbolFor (name) << "[];\n"
         << "extern const int " << symbolFor (name) << "Size;\n"
         << "const int " << symbolFor (name) << "Size = " << bytes.size() << ";\n"
         // alignas keeps float data read through reinterpret_cast well aligned
         << "alignas (16) const char " << symbolFor (name) << "[] =\n";
    char escape[8];
    for (std::size_t i = 0; i < bytes.size(); i += 64)
    {
        text << "\"";
        for (std::size_t j = i; j < std::min (bytes.size(), i + 64); ++j)
        {
            std::snprintf (escape, sizeof (escape), "\\%03o", bytes[j]);
            text << escape;
        }
        text << "\"\n";
    }
    text << "\"\";\n";
    return writeIfChanged (outPath, text.str()) ? 0 : 1;
}

int writeTable (const std::string& outPath, const std::vector<std::string>& files)
{
    std::set<std::string> names;
    for (const auto& file : files)
        if (! names.insert (resourceNameFor (file)).second)
        {
            std::cerr << "resource-embedder: two files give the resource name " << resourceNameFor (file) << "\n";
            return 1;
        }

    std::ostringstream text;
    text << "// Generated from the files under resources/; do not edit.\n"
         << "#include \"resources/NamedResources.h\"\n\n#include <cstring>\n\n";
    for (const auto& name : names)
        text << "extern const char " << symbolFor (name) << "[];\nextern const int " << symbolFor (name) << "Size;\n";
    text << "\nnamespace\n{\nstruct NamedResource\n{\n    const char* name;\n    const char* data;\n    const int* size;\n};\n\n"
         << "const NamedResource namedResources[] = {\n";
    for (const auto& name : names)
        text << "    { \"" << name << "\", " << symbolFor (name) << ", &" << symbolFor (name) << "Size },\n";
    text << "    { nullptr, nullptr, nullptr }\n};\n} // namespace\n\n"
         << "const char* getNamedResource (const char* name, int& size)\n{\n"
         << "    if (name != nullptr)\n"
         << "        for (const auto* entry = namedResources; entry->name != nullptr; ++entry)\n"
         << "            if (std::strcmp (entry->name, name) == 0)\n"
         << "            {\n                size = *entry->size;\n                return entry->data;\n            }\n\n"
         << "    size = 0;\n    return nullptr;\n}\n\n"
         << "int getNumNamedResources() { return " << names.size() << "; }\n\n"
         << "const char* getNamedResourceName (int index)\n{\n"
         << "    return index >= 0 && index < getNumNamedResources() ? namedResources[index].name : nullptr;\n}\n";
    return writeIfChanged (outPath, text.str()) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "data")
        return writeData (args[1], args[2]);
    if (args.size() >= 2 && args[0] == "table")
        return writeTable (args[1], { args.begin() + 2, args.end() });
    if (args.size() == 2 && args[0] == "name")
    {
        std::cout << resourceNameFor (args[1]);
        return 0;
    }
    std::cerr << "usage: resource-embedder data OUT.cpp FILE | table OUT.cpp FILE... | name FILE\n";
    return 2;
}
