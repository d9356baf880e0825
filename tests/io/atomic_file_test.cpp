// Atomic outputs: whole files or none, with the failing file and the
// system's reason in the message, on a real full file system (a 5 MB tmpfs)
// for every kind of output; and the temporaries of killed processes are
// removed by later runs while those of live processes are kept.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "io_test_support.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/image_files.h"
#include "zebreconstruction/io/point_cloud_files.h"
#include "zebreconstruction/io/recording.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using namespace zebio_test;

// The writer lives in its own scope so that its destructor has run before the last checks. The
// count of hidden files therefore covers whatever the object might leave behind as well as what
// the commit does.
TEST(AtomicFile, CreatesReplacesAndLeavesNoTemporary) {
    const fs::path dir = TestDir();
    const std::string path = (dir / "out.bin").string();
    zebio::WriteFileAtomic(path, std::string("first"));
    EXPECT_EQ(ReadAll(path), "first");
    {
        zebio::AtomicFile file(path, /*sync=*/true);
        // More than the file's buffer, in pieces, so that some go straight through.
        const std::string big(300000, 'x');
        // The three pieces add up to 7 + 300000 + 70000 = 370007 bytes. The middle one tells
        // whether order is kept when a large write follows a few bytes that may still be buffered.
        file.Write("second:");
        file.Write(big);
        file.Write(std::string(70000, 'y'));
        EXPECT_EQ(ReadAll(path), "first") << "the final name changes only on commit";
        file.Commit();
    }
    EXPECT_EQ(ReadAll(path), "second:" + std::string(300000, 'x') + std::string(70000, 'y'));
    EXPECT_EQ(HiddenFiles(dir), 0);
}

// Leaving the scope without Commit is the abort path: the destructor has to drop the temporary,
// and the existing file must not have been touched at any point before that.
TEST(AtomicFile, AnUncommittedFileLeavesTheOldOneAndNoTemporary) {
    const fs::path dir = TestDir();
    const std::string path = (dir / "out.bin").string();
    zebio::WriteFileAtomic(path, std::string("old"));
    {
        zebio::AtomicFile file(path);
        file.Write(std::string(1 << 20, 'n'));
        EXPECT_TRUE(fs::exists(file.temporaryPath()));
    }
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(HiddenFiles(dir), 0);
}

// The parent directory "missing" is never created, so the system's reason is the one for a missing
// path. The message has to begin with the final name the caller passed, not with the name of a
// temporary.
TEST(AtomicFile, AFileThatCannotBeCreatedIsNamedWithTheReason) {
    const fs::path dir = TestDir();
    const std::string path = (dir / "missing" / "out.bin").string();
    EXPECT_EQ(ErrorOf([&] { zebio::WriteFileAtomic(path, std::string("x")); }),
              path + ": cannot write: No such file or directory");
    EXPECT_EQ(ErrorOf([&] { zebio::EnsureDirectory(""); }), "cannot create a directory with an empty name");
    // A regular file already holds the name here, so EnsureDirectory must not take mere existence
    // for success.
    zebio::WriteFileAtomic((dir / "plain").string(), std::string("x"));
    EXPECT_EQ(ErrorOf([&] { zebio::EnsureDirectory((dir / "plain").string()); }),
              (dir / "plain").string() + ": exists and is not a directory");
}

// A 5 MB tmpfs, mounted for the test and unmounted after it.
class FullDisk : public testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is. That is
    // why m_mounted is set only once the mount has succeeded.
    void SetUp() override {
        m_dir = TestDir() / "tmpfs";
        fs::create_directories(m_dir);
        if (::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, "size=5m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "); the full-disk tests need root and mount permission";
        m_mounted = true;
    }
    void TearDown() override {
        // MNT_DETACH takes the mount out of the tree even if something still holds a file open in
        // it, where a plain unmount would fail as busy.
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    // Fills the file system up to `leaveBytes` bytes of free space (rounded
    // to pages) with a filler file.
    void Fill(std::size_t leaveBytes) {
        // O_TRUNC makes a repeated call start from an empty filler, so the amount written does not
        // depend on an earlier fill.
        const int fd = ::open((m_dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A fatal assertion returns from this helper only; the calling test carries on after it.
        ASSERT_GE(fd, 0);
        const std::size_t total = 5u << 20;
        const std::vector<char> block(4096, 'f');
        // With 1 MiB to leave, the loop writes (5242880 - 1048576) / 4096 = 1024 blocks. Only the
        // filler is counted, so other files on the mount reduce what is really left free. With 0
        // to leave, a failed or short write also ends the loop.
        for (std::size_t written = 0; written + leaveBytes + block.size() <= total; written += block.size())
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
        ::close(fd);
    }
    fs::path m_dir;
    bool m_mounted = false;
};

// A point takes 12 bytes, so 640 x 480 points hold 3686400 bytes of coordinates, well above the 1
// MiB the full-disk tests leave free.
cv::Mat SceneCloud(int width, int height) {
    cv::Mat points(height, width, CV_32FC3);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            points.at<cv::Vec3f>(r, c) = cv::Vec3f(c * 3.37f - 1000.0f, r * -2.11f + 500.0f, 1234.567f + r + c);
    return points;
}

TEST_F(FullDisk, EveryOutputFailsWholeNamingTheFileAndTheReason) {
    const cv::Mat points = SceneCloud(640, 480);
    cv::Mat colors(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat noise(480, 640, CV_16UC1);
    cv::randu(noise, 0, 65535);  // does not compress: about 600 kB of PNG
    zebapi::ReconstructionImpl& lib =
        *static_cast<zebapi::ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
    // These are bare x, y, z floats without any size attached, 921600 of them.
    std::vector<float> specPoints(3 * 640 * 480, 1234.0f);
    struct Case {
        const char* name;
        std::size_t leave;  // free bytes left before the write
        std::function<void(const std::string&)> write;
    };
    // Each `leave` must be smaller than its output, or the first write would succeed. The raw
    // frame needs 2457600 bytes against 1048576, the 16-bit images 614400 bytes of pixels against
    // 102400, and the 76800 ASCII points overflow 1 MiB from 14 bytes a point. The calibration
    // file is small, so nothing is left for it.
    const std::vector<Case> cases = {
        {"raw.raw", 1 << 20, [](const std::string& p) { std::vector<std::uint16_t> raw(4 * 640 * 480, 7);  // a binned frame, 2.4 MB
                                                         zebio::WriteRawFrame(p, raw.data(), raw.size()); }},
        {"cloud.ply", 1 << 20, [&](const std::string& p) { zebio::WritePointCloud(p, points, colors, {}); }},
        {"cloud.pcd", 1 << 20, [&](const std::string& p) {
             zebio::WritePointCloud(p, points, cv::Mat(), {zebio::CloudFormat::kPcd, zebio::LengthUnit::kMetre, false});
         }},
        {"ascii.ply", 1 << 20, [&](const std::string& p) {
             zebio::WritePointCloud(p, SceneCloud(320, 240), cv::Mat(),
                                    {zebio::CloudFormat::kPlyAscii, zebio::LengthUnit::kMillimetre, true});
         }},
        {"library.ply", 1 << 20, [&](const std::string& p) {
             // The save call is given no dimensions, so the instance must carry the size of
             // specPoints before it is made.
             lib.m_width = 640;
             lib.m_height = 480;
             zebio::SavePointCloudChecked(lib, specPoints.data(), p);
         }},
        {"depth.png", 100 << 10, [&](const std::string& p) { zebio::WriteImage(p, noise, zebio::ImageFormat::kPng, 9); }},
        {"depth.tiff", 100 << 10, [&](const std::string& p) { zebio::WriteImage(p, noise, zebio::ImageFormat::kTiff); }},
        {"depth.npy", 100 << 10, [&](const std::string& p) { zebio::WriteImage(p, noise, zebio::ImageFormat::kNpy); }},
        {"calib.yaml", 0, [](const std::string& p) { zebio::WriteCalibrationFile(p, zebio::CalibrationSet{}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(c.leave);
        const std::string path = (m_dir / c.name).string();
        const std::string error = ErrorOf([&] { c.write(path); });
        EXPECT_EQ(error, path + ": cannot write: No space left on device");
        EXPECT_FALSE(fs::exists(path)) << "a truncated file under the final name";
        EXPECT_EQ(HiddenFiles(m_dir), 0) << "a temporary file left behind";
        // With room again the same output is written whole.
        fs::remove(m_dir / "filler");
        // Repeating the same call with space available shows that the lack of room was the sole
        // cause and that the failed attempt left nothing in the way.
        EXPECT_EQ(ErrorOf([&] { c.write(path); }), "");
        EXPECT_TRUE(fs::exists(path));
        // The output goes too, because Fill assumes an otherwise empty file system when it works
        // out the next case's free space.
        fs::remove(path);
    }
}

TEST_F(FullDisk, AFailedReplacementKeepsTheOldFile) {
    const std::string path = (m_dir / "cloud.ply").string();
    const cv::Mat small = SceneCloud(4, 3);
    zebio::WritePointCloud(path, small, cv::Mat(), {});
    const std::string before = ReadAll(path);
    // The 12-point cloud is already in place, so only the large replacement runs out of room.
    Fill(1 << 20);
    EXPECT_NE(ErrorOf([&] { zebio::WritePointCloud(path, SceneCloud(640, 480), cv::Mat(), {}); }), "");
    EXPECT_EQ(ReadAll(path), before);
}

// Leaves a temporary behind as a killed process does.
pid_t KilledWriter(const fs::path& dir) {
    // SIGKILL runs no destructors, so the child's open temporary stays on disk, unlike that of an
    // uncommitted writer that goes out of scope.
    const pid_t pid = ::fork();
    if (pid == 0) {
        zebio::AtomicFile file((dir / "frame_0001.ply").string());
        file.Write(std::string(5000, 'k'));
        file.Commit();  // flushes; the rename is never reached below
        // This second writer is the one that leaves a temporary; the first was committed and
        // stands under its final name, hence a single hidden file for the caller to find.
        zebio::AtomicFile next((dir / "frame_0002.ply").string());
        next.Write(std::string(5000, 'k'));
        ::raise(SIGKILL);
    }
    // Waiting also reaps the child. Until then its process id would still exist as a zombie, and
    // the caller relies on the id belonging to a dead process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(StaleTemporaries, ThoseOfKilledProcessesAreRemovedAndLiveOnesKept) {
    const fs::path dir = TestDir();
    const pid_t dead = KilledWriter(dir);
    ASSERT_EQ(HiddenFiles(dir), 1) << "the killed writer left its temporary";
    // The earlier tool's names, of the same dead process, and SavePointCloud's suffix.
    WriteText(dir / (".old.png.tmp" + std::to_string(dead) + "_3"), "x");
    WriteText(dir / (".c.ply.zebtmp-" + std::to_string(dead) + "-0_12.ply"), "x");
    // Files that are not temporaries, and a temporary of this live process.
    WriteText(dir / ".hidden", "x");
    // This name has the temporary pattern and a dead process id but no leading dot, so it must
    // survive.
    WriteText(dir / ("x.zebtmp-" + std::to_string(dead) + "-1"), "not hidden");
    zebio::AtomicFile live((dir / "live.bin").string());
    // A live other process (the parent of this one).
    WriteText(dir / (".p.bin.zebtmp-" + std::to_string(::getppid()) + "-0"), "x");

    // The three are the killed writer's frame_0002 temporary and the two planted hidden names
    // carrying its process id.
    EXPECT_EQ(zebio::RemoveStaleTemporaries(dir.string()), 3u);
    EXPECT_TRUE(fs::exists(dir / ".hidden"));
    EXPECT_TRUE(fs::exists(dir / ("x.zebtmp-" + std::to_string(dead) + "-1")));
    EXPECT_TRUE(fs::exists(live.temporaryPath()));
    EXPECT_TRUE(fs::exists(dir / (".p.bin.zebtmp-" + std::to_string(::getppid()) + "-0")));
    // A directory that does not exist counts as nothing to remove rather than as an error.
    EXPECT_EQ(zebio::RemoveStaleTemporaries((dir / "none").string()), 0u);
}

TEST(StaleTemporaries, ASignalHandlerCanRemoveTheFilesInFlight) {
    const fs::path dir = TestDir();
    // No signal is sent: the child calls the cleanup directly while both files are open. It
    // reports through its exit code, since a failed expectation in the child would not reach the
    // parent's results, and _exit skips the destructors that could otherwise remove the files.
    const pid_t pid = ::fork();
    if (pid == 0) {
        zebio::AtomicFile a((dir / "a.bin").string());
        zebio::AtomicFile b((dir / "b.bin").string());
        a.Write(std::string(10, 'a'));
        zebio::RemoveTemporariesInFlight();
        ::_exit(fs::exists(a.temporaryPath()) || fs::exists(b.temporaryPath()) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WIFEXITED is checked first because the exit code means something only if the child ended
    // normally; a crash in the cleanup must fail too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(HiddenFiles(dir), 0);
}

}  // namespace
