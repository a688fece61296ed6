// Runs a fuzz target's entry function once on every file of the folders (or files) named
// on the command line, in name order, so the corpus that once found faults is replayed by
// the ordinary test build. Each file's name is printed before it runs: a crash or a hang
// (the test's time limit) names the input that caused it.
//
// A file whose name ends in ".repeat" describes a large input instead of holding it (a
// megabyte in the repository for one repeated letter is unwelcome); expand_corpus.py
// reads the same description for the fuzzers. Lines starting with '#' are comments;
// "block" makes the input a host state block (JUCE's binary XML container around the
// text); every other line is "<count> <text>", the text (the rest of the line, with
// \\, \n, \r, \t and \xHH escapes) that many times. In the text, \i stands for the
// repetition's number, counting from 0 (the names of one element's attributes must
// differ: the line "1024  a\i=''" gives 1,024 of them).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
/** The text of a line split at each \i: the repetition's number goes between the parts. */
std::vector<std::string> unescape (const std::string& text)
{
    std::vector<std::string> parts (1);
    for (size_t i = 0; i < text.size(); ++i)
    {
        auto& bytes = parts.back();
        if (text[i] != '\\' || i + 1 >= text.size())
        {
            bytes += text[i];
            continue;
        }
        const auto c = text[++i];
        if (c == 'n')
            bytes += '\n';
        else if (c == 'r')
            bytes += '\r';
        else if (c == 't')
            bytes += '\t';
        else if (c == 'i')
            parts.emplace_back();
        else if (c == 'x' && i + 2 < text.size())
        {
            bytes += (char) std::stoi (text.substr (i + 1, 2), nullptr, 16);
            i += 2;
        }
        else
            bytes += c;
    }
    return parts;
}

std::vector<char> expand (const std::vector<char>& description)
{
    std::istringstream lines (std::string (description.begin(), description.end()));
    std::string line, text;
    bool block = false;
    while (std::getline (lines, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "block")
        {
            block = true;
            continue;
        }
        const auto space = line.find (' ');
        const auto count = std::stoul (line.substr (0, space));
        const auto parts = space == std::string::npos ? std::vector<std::string> (1) : unescape (line.substr (space + 1));
        for (unsigned long i = 0; i < count; ++i)
        {
            text += parts[0];
            for (size_t part = 1; part < parts.size(); ++part)
                text += std::to_string (i) + parts[part];
        }
    }
    if (! block)
        return { text.begin(), text.end() };

    std::vector<char> bytes;
    const auto append32 = [&bytes] (std::uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back ((char) ((value >> shift) & 0xff));
    };
    append32 (0x21324356); // "VC2!"
    append32 ((std::uint32_t) text.size()); // the text without its zero byte
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    return bytes;
}
} // namespace

int main (int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const fs::path argument (argv[i]);
        if (fs::is_directory (argument))
        {
            for (const auto& entry : fs::recursive_directory_iterator (argument))
                if (entry.is_regular_file())
                    inputs.push_back (entry.path());
        }
        else if (fs::is_regular_file (argument))
        {
            inputs.push_back (argument);
        }
        else
        {
            std::fprintf (stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort (inputs.begin(), inputs.end());
    if (inputs.empty())
    {
        std::fprintf (stderr, "replay: no inputs\n");
        return 2;
    }

    for (const auto& path : inputs)
    {
        std::printf ("replay: %s\n", path.c_str());
        std::fflush (stdout);
        std::ifstream file (path, std::ios::binary);
        std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        if (path.extension() == ".repeat")
            bytes = expand (bytes);
        // The copy is exactly the file's size, so a read past the end is a real over-read.
        std::vector<std::uint8_t> data (bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput (data.data(), data.size());
    }
    std::printf ("replay: %zu inputs, no failure\n", inputs.size());
    return 0;
}
