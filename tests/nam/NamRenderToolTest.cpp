// The command-line renderer: its contract, run as a separate process.
#include "TestModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelvo::test
{
namespace
{
struct ToolRun
{
    int exitCode;
    std::string errors;
};

class NamRenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("nam-render-test-" + std::to_string (::testing::UnitTest::GetInstance()->random_seed())
                                                           + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all (folder);
        std::filesystem::create_directories (folder);
    }

    void TearDown() override { std::filesystem::remove_all (folder); }

    ToolRun run (const std::string& arguments)
    {
        const auto errors = folder / "stderr.txt";
        const std::string command = std::string ("\"") + ZELVO_NAM_RENDER_TOOL + "\" " + arguments + " 2> \"" + errors.string() + "\"";
        const int status = std::system (command.c_str());
        std::ifstream file (errors);
        std::stringstream text;
        text << file.rdbuf();
        return { status, text.str() };
    }

    void expectMatches (const std::string& expectedName, const std::string& arguments)
    {
        const auto out = folder / "out.f32";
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
        EXPECT_EQ (std::count (result.errors.begin(), result.errors.end(), '\n'), 1) << arguments << ": " << result.errors;
        EXPECT_EQ (result.errors.rfind ("nam-render: ", 0), 0u) << result.errors;
    }
}
} // namespace
} // namespace zelvo::test
