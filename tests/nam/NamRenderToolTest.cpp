// The command-line renderer: its contract, run as a separate process.
#include "HangWatchdog.h"
#include "HostileModels.h"
#include "TestModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvo::test
{
namespace
{
// From run, exitCode is the raw std::system status, so it is only compared with 0; from
// runMeasured it is the exit code, or 128 plus the signal number. The peak stays 0 for run.
struct ToolRun
{
    int exitCode;
    std::string errors;
    long peakResidentKilobytes = 0;
};

class NamRenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The random seed and test name keep each test's folder separate; any leftover from an
        // earlier run is removed first.
        folder = std::filesystem::temp_directory_path() / ("nam-render-test-" + std::to_string (::testing::UnitTest::GetInstance()->random_seed())
                                                           + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all (folder);
        std::filesystem::create_directories (folder);
    }

    void TearDown() override { std::filesystem::remove_all (folder); }

    ToolRun run (const std::string& arguments)
    {
        const auto errors = folder / "stderr.txt";
        // The path is quoted for the shell, and stderr goes to a file that is read back after the
        // tool exits.
        const std::string command = std::string ("\"") + ZELVO_NAM_RENDER_TOOL + "\" " + arguments + " 2> \"" + errors.string() + "\"";
        const int status = std::system (command.c_str());
        std::ifstream file (errors);
        std::stringstream text;
        text << file.rdbuf();
        return { status, text.str() };
    }

    // Runs the tool directly (no shell), so its own peak memory can be read.
    ToolRun runMeasured (const std::vector<std::string>& arguments)
    {
        const auto errors = folder / "stderr.txt";
        std::vector<std::string> words { ZELVO_NAM_RENDER_TOOL };
        words.insert (words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());
        argv.push_back (nullptr);
        const pid_t child = fork();
        if (child == 0)
        {
            // The child points fd 2 at the file before execv; 127 signals that exec itself failed.
            const int file = open (errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (file, 2);
            execv (argv[0], argv.data());
            _exit (127);
        }
        int status = 0;
        rusage usage {};
        // wait4 returns the child's resource usage; on Linux ru_maxrss is its peak resident size
        // in kilobytes.
        wait4 (child, &status, 0, &usage);
        std::ifstream file (errors);
        std::stringstream text;
        text << file.rdbuf();
        return { WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status), text.str(), usage.ru_maxrss };
    }

    void expectMatches (const std::string& expectedName, const std::string& arguments)
    {
        const auto out = folder / "out.f32";
        // Input and output paths go after the caller's arguments; the tolerance is 1e-5, relative
        // above magnitude 1.
        const auto result = run (arguments + " " + (fixturesDir() / "input.f32").string() + " " + out.string());
        ASSERT_EQ (result.exitCode, 0) << result.errors;
        const auto output = readFloats (out);
        const auto expected = readFloats (fixturesDir() / expectedName);
        ASSERT_EQ (output.size(), expected.size());
        for (std::size_t i = 0; i < output.size(); ++i)
            ASSERT_NEAR (output[i], expected[i], 1e-5f * std::max (1.0f, std::abs (expected[i]))) << expectedName << " at " << i;
    }

    std::filesystem::path folder;
};

TEST_F (NamRenderTool, RendersLikeTheReference)
{
    // Options come before or after the paths, and block sizes of 7, 64 and 1000 are used.
    expectMatches ("wavenet_classic.expected.f32", (fixturesDir() / "wavenet_classic.nam").string() + " --block 7");
    expectMatches ("wavenet_classic_cold.expected.f32", "--no-prewarm --block 64 " + (fixturesDir() / "wavenet_classic.nam").string());
    expectMatches ("container_mixed_0.4.expected.f32", (fixturesDir() / "container_mixed.nam").string() + " --slim 0.4 --block 64");
    expectMatches ("wavenet_slimmable_0.2.expected.f32", (fixturesDir() / "wavenet_slimmable.nam").string() + " --block 1000 --slim 0.2");
}

TEST_F (NamRenderTool, FailsWithOneLineForEveryError)
{
    const std::string model = (fixturesDir() / "wavenet_classic.nam").string();
    const std::string input = (fixturesDir() / "input.f32").string();
    const std::string out = (folder / "out.f32").string();
    // Three bytes, which is not a whole number of floats.
    std::ofstream (folder / "odd.f32") << "abc";
    const std::string cases[] = {
        model + " " + input + " " + out,                                     // no --block
        model + " " + input + " " + out + " --block 0",
        model + " " + input + " " + out + " --block 2.5",
        model + " " + input + " --block 64",                                 // no output
        (folder / "missing.nam").string() + " " + input + " " + out + " --block 64",
        model + " " + (folder / "missing.f32").string() + " " + out + " --block 64",
        model + " " + (folder / "odd.f32").string() + " " + out + " --block 64",
        model + " " + input + " " + out + " --block 64 --slim 0.5",          // not slimmable
        model + " " + input + " " + out + " --block 64 --loud",
        (fixturesDir() / "cases.json").string() + " " + input + " " + out + " --block 64",   // JSON but not a model
    };
    for (const auto& arguments : cases)
    {
        const auto result = run (arguments);
        EXPECT_NE (result.exitCode, 0) << arguments;
        // Every failure writes exactly one line to stderr, starting with "nam-render: ".
        EXPECT_EQ (std::count (result.errors.begin(), result.errors.end(), '\n'), 1) << arguments << ": " << result.errors;
        EXPECT_EQ (result.errors.rfind ("nam-render: ", 0), 0u) << result.errors;
    }
}
TEST_F (NamRenderTool, RefusesHostileModelsWithTheReasonInBoundedMemory)
{
    const std::string input = (fixturesDir() / "input.f32").string();
    const std::string out = (folder / "out.f32").string();
    // What the tool needs for a small model: a few megabytes, or a few hundred under a
    // sanitizer's shadow memory. The hostile files asked for gigabytes.
    const auto baseline = runMeasured ({ (fixturesDir() / "wavenet_classic.nam").string(), input, out, "--block", "64" });
    ASSERT_EQ (baseline.exitCode, 0) << baseline.errors;
    // Removed so the exists check below can show that a refused model leaves no output file.
    std::filesystem::remove (out);
    for (const auto& model : hostileModels())
    {
        SCOPED_TRACE (model.name);
        const auto path = folder / "hostile.nam";
        std::ofstream (path, std::ios::binary) << model.text;
        // The watchdog covers one run; the hostile files must be refused quickly.
        const HangWatchdog watchdog ("the render tool on the hostile model " + std::string (model.name));
        const auto result = runMeasured ({ path.string(), input, out, "--block", "64" });
        EXPECT_EQ (result.exitCode, 1) << result.errors;
        EXPECT_EQ (result.errors.rfind ("nam-render: ", 0), 0u) << result.errors;
        EXPECT_EQ (std::count (result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        EXPECT_NE (result.errors.find (model.reason), std::string::npos) << result.errors;
        EXPECT_FALSE (std::filesystem::exists (out));
        // The peak may exceed the small model's peak by at most 200 × 1024 kilobytes, far below
        // what the hostile configs ask for.
        EXPECT_LT (result.peakResidentKilobytes, baseline.peakResidentKilobytes + 200 * 1024);
    }
}
} // namespace
} // namespace zelvo::test
