// Hostile and broken model files: each is refused with nam::ModelError and its reason,
// quickly, without allocating what the file asks for.
#include "HangWatchdog.h"
#include "HostileModels.h"
#include "TestModels.h"
#include "nam/ArchitectureRegistry.h"
#include "nam/ModelError.h"
#include "nam/ModelFactory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace zelvo::test
{
namespace
{
long peakResidentKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST (HostileModels, EachIsRefusedWithTheReasonQuicklyAndInBoundedMemory)
{
    for (const auto& model : hostileModels())
    {
        SCOPED_TRACE (model.name);
        const long peakBefore = peakResidentKilobytes();
        std::string error = "(no error)";
        try
        {
            const HangWatchdog watchdog ("loading the hostile model " + std::string (model.name));
            modelFromText (model.text);
        }
        catch (const nam::ModelError& e)
        {
            error = e.what();
        }
        catch (const std::exception& e)
        {
            error = std::string ("(not a ModelError) ") + e.what();
        }
        EXPECT_NE (error.find (model.reason), std::string::npos) << error;
        EXPECT_EQ (error.find ("(no error)"), std::string::npos);
        EXPECT_EQ (error.find ("(not a ModelError)"), std::string::npos) << error;
        // A generous bound: each refusal takes a few megabytes; what these files asked
        // for before took gigabytes (and minutes: refusal times are in bench/engine's hostile files benchmark).
        EXPECT_LT (peakResidentKilobytes() - peakBefore, 256 * 1024);
    }
}

TEST (HostileModels, IntegralNumbersAndBracketsInsideStringsStillLoad)
{
    // 2.0 is an integer written as a float, and the brackets in the metadata are text.
    const std::string text = R"({"version": "0.5.4", "architecture": "LSTM", "sample_rate": 48000,
        "metadata": {"name": ")" + std::string (200, '[') + R"(\"{{"},
        "config": {"input_size": 1.0, "hidden_size": 1, "num_layers": 1e0, "out_channels": 1},
        "weights": [0.5, 0.1, -0.3, 0.2, 0.8, -0.4, 0.6, 0.3, 0.0, 1.0, 0.1, -0.1, 0.05, 0.2, 1.5, 0.0]})";
    EXPECT_NO_THROW (modelFromText (text));
}

TEST (HostileModels, AnInMemoryRecordIsBoundedToo)
{
    // A caller may fill the record itself, without the text scan.
    nam::registerDefaultArchitectures();
    nam::dspData data = nam::parseModelText (R"({"version": "0.7.0", "architecture": "Linear", "sample_rate": 48000,
        "config": {"receptive_field": 1, "bias": false}, "weights": [1.0]})");
    nlohmann::json deep = 1;
    for (int level = 0; level < 100; ++level)
        deep = nlohmann::json::array ({ std::move (deep) });
    const auto errorOf = [] (const nam::dspData& record) -> std::string
    {
        try
        {
            nam::get_dsp (record);
        }
        catch (const nam::ModelError& e)
        {
            return e.what();
        }
        return "(no error)";
    };
    data.metadata = deep;
    EXPECT_NE (errorOf (data).find ("metadata: JSON nested deeper than 64"), std::string::npos) << errorOf (data);
    data.metadata = nullptr;
    data.config["extra"] = deep;
    EXPECT_NE (errorOf (data).find ("config: JSON nested deeper than 64"), std::string::npos) << errorOf (data);
    data.config.erase ("extra");
    EXPECT_EQ (errorOf (data), "(no error)");
}
} // namespace
} // namespace zelvo::test
