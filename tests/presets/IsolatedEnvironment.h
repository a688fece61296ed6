#pragma once

// Tests that construct an engine write the presets folder (below HOME) and the
// temporary folder (TMPDIR). The presets folder is fixed when the program starts, so
// HOME must point at a fresh folder before any static object reads it: each test
// binary defines one IsolatedEnvironment with an early init priority, e.g.
//
//     zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));
//
// It uses only POSIX and the standard library, since it runs before JUCE's statics.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace zelvo::test
{
class IsolatedEnvironment
{
public:
    IsolatedEnvironment()
    {
        const char* base = std::getenv ("TMPDIR");
        std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/zelvo-test-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            std::abort(); // never run tests against the real home folder

        root = pattern;
        home = root / "home";
        temp = root / "tmp";
        std::filesystem::create_directories (home / "Documents");
        std::filesystem::create_directories (temp);

        setenv ("HOME", home.c_str(), 1);
        setenv ("TMPDIR", temp.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        setenv ("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        setenv ("XDG_DOCUMENTS_DIR", (home / "Documents").c_str(), 1);
    }

    ~IsolatedEnvironment()
    {
        std::error_code ignored;
        std::filesystem::permissions (root, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all (root, ignored);
    }

    IsolatedEnvironment (const IsolatedEnvironment&) = delete;
    IsolatedEnvironment& operator= (const IsolatedEnvironment&) = delete;

    std::filesystem::path root, home, temp;
};

/** The binary's one environment (defined in one of its test files). */
extern IsolatedEnvironment isolatedEnvironment;
} // namespace zelvo::test
