// Bounded reads: the limit holds for devices and special files as well as
// for regular files, and every refusal names the file and the reason.
#include <sys/stat.h>

#include <functional>

#include "io_test_support.h"
#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/read_file.h"
#include "zebreconstruction/io/stream.h"

namespace {

using namespace zebio_test;

// One limit of 1000 bytes is tried on a regular file, a device, a directory and a missing path,
// and the full message is compared, so its wording is part of the contract. The paths come from
// TestDir, which is why the expected texts are built at run time.
TEST(ReadFileBytes, TheLimitHoldsForEveryKindOfPath) {
    const fs::path dir = TestDir();
    // The two files straddle the limit: 1000 bytes is the largest size that must be read, 1001 the
    // smallest that must be refused.
    WriteText(dir / "exact", std::string(1000, 'e'));
    WriteText(dir / "over", std::string(1001, 'o'));
    struct Case {
        std::string path;
        std::string error;  // empty: read
    };
    const std::string tooLarge = ": cannot read: larger than 1000 bytes, the most such a file may hold";
    const Case cases[] = {
        {(dir / "exact").string(), ""},
        {(dir / "over").string(), (dir / "over").string() + tooLarge},
        {"/dev/zero", "/dev/zero" + tooLarge},  // endless, size 0 by stat
        {dir.string(), dir.string() + ": cannot read: is a directory"},
        {(dir / "missing").string(), (dir / "missing").string() + ": cannot read: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Assigned only when ReadFileBytes returns, so the size is checked only in the case that
        // expects no error.
        std::size_t got = 0;
        EXPECT_EQ(ErrorOf([&] { got = zebio::ReadFileBytes(c.path, 1000).size(); }), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(got, 1000u);
        }
    }
}

TEST(ReadFileBytes, TextFilesFromDevicesAreRefusedNotGrown) {
    // The calibration and sidecar readers hold the text limit on /dev/zero.
    const std::string expected =
        "/dev/zero: cannot read: larger than " + std::to_string(zebio::kTextFileLimit) + " bytes, the most such a file may hold";
    // A limit compared with the stat size alone would pass here, since the device reports 0 bytes;
    // the bytes have to be counted as they are read.
    EXPECT_EQ(ErrorOf([] { zebio::ReadCalibrationFile("/dev/zero"); }), expected);
    EXPECT_EQ(ErrorOf([] { zebio::ReadSidecar("/dev/zero"); }), expected);
}

// Unlike ReadFileBytes, this call refuses /dev/zero for its kind and not for its length: a size
// from stat means nothing for a device.
TEST(RegularFileSize, RefusesWhatIsNotARegularFile) {
    const fs::path dir = TestDir();
    WriteText(dir / "f", "12345");
    EXPECT_EQ(zebio::RegularFileSize((dir / "f").string()), 5u);
    EXPECT_EQ(ErrorOf([] { zebio::RegularFileSize("/dev/zero"); }), "/dev/zero: cannot read: not a regular file");
    EXPECT_EQ(ErrorOf([&] { zebio::RegularFileSize((dir / "g").string()); }),
              (dir / "g").string() + ": cannot read: No such file or directory");
}

}  // namespace
