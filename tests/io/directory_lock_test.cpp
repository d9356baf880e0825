// The output-directory lock: one holder at a time, the holder's process id
// in the refusal, a lock file left by a killed holder taken over, and the
// file removed on release.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

#include "io_test_support.h"
#include "zebreconstruction/io/directory_lock.h"

namespace {

using namespace zebio_test;

TEST(DirectoryLock, OneHolderAtATimeAndTheFileGoesWithIt) {
    const fs::path dir = TestDir();
    const std::string d = dir.string();
    auto held = std::make_unique<zebio::DirectoryLock>(d, "zebrecon");
    EXPECT_EQ(held->path(), d + "/.zebrecon.lock");
    EXPECT_EQ(ReadAll(held->path()), std::to_string(::getpid()) + "\n");
    // flock belongs to the open file, so a second lock in this process is refused too.
    EXPECT_EQ(ErrorOf([&] { zebio::DirectoryLock second(d, "recorder"); }),
              d + ": another recorder (process " + std::to_string(::getpid()) +
                  ") is writing to this directory; wait for it or choose another output directory");
    held.reset();
    EXPECT_FALSE(fs::exists(dir / ".zebrecon.lock"));
    { zebio::DirectoryLock again(d); }

    // A lock file nobody holds is the leftover of a killed run: taken over.
    WriteText(dir / ".zebrecon.lock", "4242\n");
    { zebio::DirectoryLock taken(d); }
    EXPECT_FALSE(fs::exists(dir / ".zebrecon.lock"));
    // Held by another open file without a process id: refused all the same.
    const int fd = ::open((dir / ".zebrecon.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(ErrorOf([&] { zebio::DirectoryLock refused(d); }),
              d + ": another program is writing to this directory; wait for it or choose another output directory");
    ::close(fd);
    EXPECT_EQ(ErrorOf([&] { zebio::DirectoryLock missing(d + "/none"); }),
              d + "/none: cannot create the lock file: No such file or directory");
}

}  // namespace
