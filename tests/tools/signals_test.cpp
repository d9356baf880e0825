// The tool's signal handlers: a run stopped by SIGINT, SIGTERM or SIGHUP
// while an output is being written leaves no temporary file.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "signals.h"
#include "tool_runner.h"
#include "zebreconstruction/io/atomic_file.h"

namespace {

using zebtest::ListDir;
using zebtest::ScratchDir;

TEST(AtomicWriteDeathTest, ASignalWhileWritingRemovesTheTemporaryFile) {
    ScratchDir dir;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                zebrecon::RemoveTemporariesOnSignals();
                zebio::AtomicFile temp(dir / "frame.raw");
                temp.Write(std::string(1 << 20, 'h'));  // half a frame, past the file's buffer
                std::raise(signal);
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_TRUE(ListDir(dir.path()).empty()) << "signal " << signal;
    }
}

}  // namespace
