#include "tests/presets/IsolatedEnvironment.h"

// The one isolated environment of this binary: engines built by the editor tests write
// their factory presets below a fresh HOME and TMPDIR, never the real ones.
zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));
