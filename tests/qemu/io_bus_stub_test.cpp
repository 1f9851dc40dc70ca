// The io:// stub of builds for other processors: built and run here too,
// so that it keeps compiling; it refuses the wiring with a clear line and
// the set-up exit status.

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "fatal.h"
#include "io_bus.h"

namespace host {

// The run's fatal path, reduced to what the stub relies on.
void fatal(int status, const std::string& message)
{
    std::fprintf(stderr, "linetest: %s\n", message.c_str());
    std::fflush(stderr);
    _exit(status);
}

}

TEST(IoBusStub, RefusesWithTheSetUpStatus)
{
    EXPECT_EXIT(host::open_io("io://"), ::testing::ExitedWithCode(host::EXIT_SETUP),
                "^linetest: io://: direct port I/O needs an x86 PC; this build is for stub-cpu\n$");
}
