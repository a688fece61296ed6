// process and Reset allocate, lock and free nothing, whatever the block size.
#include "AllocationGuard.h"
#include "TestModels.h"

#include <gtest/gtest.h>

namespace zelvo::test
{
namespace
{
TEST (RealTime, ProcessAndResetNeitherAllocateNorLock)
{
    auto files = publicModelFiles();
    for (const char* fixture : { "convnet_batchnorm.nam", "lstm_h16.nam", "lstm_h4_l3.nam", "wavenet_film.nam", "wavenet_post_head.nam",
                                 "linear_long_fft.nam" })
        files.push_back (fixturesDir() / fixture);

    std::vector<double> input (2000, 0.1), output (2000);
    double* in = input.data();
    double* out = output.data();
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.filename().string());
        auto model = loadModel (file);
        model->Reset (48000.0, 64);
        AllocationGuard guard;
        model->process (&in, &out, 64);
        model->process (&in, &out, 1);
        model->process (&in, &out, 2000);   // longer than the block size given to Reset
        model->Reset (48000.0, 512);
        model->process (&in, &out, 17);
        EXPECT_TRUE (guard.isClean()) << guard.describe();
    }
}
} // namespace
} // namespace zelvo::test
