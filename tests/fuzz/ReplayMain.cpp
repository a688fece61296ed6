// Runs a fuzz target's entry function once on every file of the folders (or files) named
// on the command line, in name order, so the corpus that once found faults is replayed by
// the ordinary test build. Each file's name is printed before it runs: a crash or a hang
// (the test's time limit) names the input that caused it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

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
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        // The copy is exactly the file's size, so a read past the end is a real over-read.
        std::vector<std::uint8_t> data (bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput (data.data(), data.size());
    }
    std::printf ("replay: %zu inputs, no failure\n", inputs.size());
    return 0;
}
