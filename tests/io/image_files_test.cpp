// Depth and infrared images as files: every format reads back to the same
// values (PNG and TIFF through OpenCV, .npy through our reader and NumPy),
// compression levels change the size but not the pixels, and bad requests
// are refused naming the file.
#include <functional>

#include <opencv2/imgcodecs.hpp>

#include "io_test_support.h"
#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/image_files.h"

namespace {

using namespace zebio_test;

// Images made in memory go out through WriteImage, come back through OpenCV, ReadNpy or NumPy, and
// are compared value by value, mostly by Same. Depth supplies the 16-bit image that several tests
// share. Tests that need real files work in the directory TestDir empties for them, while refusals
// are caught by ErrorOf and compared as whole messages. NpyFile builds .npy bytes by hand, so that
// ReadNpy also meets headers that disagree with their data.
cv::Mat Depth() {
    // Odd size, full 16-bit range, the no-depth and saturation marks.
    cv::Mat depth(37, 53, CV_16UC1);
    // The upper bound is exclusive, so 65536 lets 65535 occur. The generator's state moves on with
    // each call, so two calls to Depth give different images; a test that compares must keep the
    // one it wrote.
    cv::randu(depth, 0, 65536);
    // The marks are planted after the random fill, which would otherwise overwrite them. The last
    // one sits at (36, 52), the final pixel of 37 x 53, so a file cut short by one value would
    // show.
    depth.at<std::uint16_t>(0, 0) = 0;
    depth.at<std::uint16_t>(0, 1) = 1;
    depth.at<std::uint16_t>(36, 52) = 65535;
    return depth;
}

// Type and size come first because a != b needs matrices of equal shape. They also make a failed
// imread, which returns an empty matrix, come out as false instead of throwing.
bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.type() == b.type() && a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

TEST(ImageFiles, EveryFormatReadsBackTheSameValues) {
    const fs::path dir = TestDir();
    cv::Mat ir(37, 53, CV_8UC1);
    cv::randu(ir, 0, 256);
    // The second round writes over the three files of the first, so replacing an existing file is
    // exercised too.
    for (const cv::Mat& image : {Depth(), ir}) {
        SCOPED_TRACE(image.type());
        zebio::WriteImage((dir / "d.png").string(), image, zebio::ImageFormat::kPng);
        zebio::WriteImage((dir / "d.tiff").string(), image, zebio::ImageFormat::kTiff);
        zebio::WriteImage((dir / "d.npy").string(), image, zebio::ImageFormat::kNpy);
        // Without IMREAD_UNCHANGED, imread would convert to 8-bit colour and the comparison would
        // fail on the type.
        EXPECT_TRUE(Same(cv::imread((dir / "d.png").string(), cv::IMREAD_UNCHANGED), image));
        EXPECT_TRUE(Same(cv::imread((dir / "d.tiff").string(), cv::IMREAD_UNCHANGED), image));
        EXPECT_TRUE(Same(zebio::ReadNpy((dir / "d.npy").string()), image));
    }
    // Float images (the simulator's true depth) as TIFF and .npy.
    cv::Mat truth(5, 9, CV_32FC1);
    cv::randu(truth, -1e4, 1e4);
    zebio::WriteImage((dir / "t.tiff").string(), truth, zebio::ImageFormat::kTiff);
    zebio::WriteImage((dir / "t.npy").string(), truth, zebio::ImageFormat::kNpy);
    EXPECT_TRUE(Same(cv::imread((dir / "t.tiff").string(), cv::IMREAD_UNCHANGED), truth));
    EXPECT_TRUE(Same(zebio::ReadNpy((dir / "t.npy").string()), truth));
    // Eight writes went into this directory; a name starting with a dot would be a temporary one
    // of them left behind.
    EXPECT_EQ(HiddenFiles(dir), 0);
}

TEST(ImageFiles, NumPyReadsTheNpyFile) {
    const std::string python = ZEB_IO_PYTHON;
    if (python.empty()) GTEST_SKIP() << "no Python interpreter found";
    const fs::path dir = TestDir();
    const cv::Mat depth = Depth();
    zebio::WriteImage((dir / "d.npy").string(), depth, zebio::ImageFormat::kNpy);
    // NumPy's own reader: shape, type, and a checksum over the values in order.
    std::string out;
    // The weights run 1, 2, ... 1000 and start again, so the sum depends on the order of the
    // values: 5, 7 gives 5 + 14 = 19, but 7, 5 gives 7 + 10 = 17. Both sides add in 64 bits, since
    // 1961 values of up to 65535 times 1000 pass 32 bits.
    const int status = RunCommand(python + " -c \"import numpy as np; a = np.load('" + (dir / "d.npy").string() +
                               "'); w = np.arange(a.size, dtype=np.uint64) % 1000 + 1; "
                               "print(a.shape, a.dtype, int((a.ravel().astype(np.uint64) * w).sum()))\"",
                           &out);
    if (status != 0) GTEST_SKIP() << "NumPy is not installed";
    std::uint64_t sum = 0, k = 0;
    // k counts on across rows, matching the order in which ravel walks the array.
    for (int r = 0; r < depth.rows; ++r)
        for (int c = 0; c < depth.cols; ++c, ++k) sum += depth.at<std::uint16_t>(r, c) * (k % 1000 + 1);
    EXPECT_EQ(out, "(37, 53) uint16 " + std::to_string(sum) + "\n");
}

TEST(ImageFiles, CompressionChangesTheSizeNotThePixels) {
    const fs::path dir = TestDir();
    cv::Mat smooth(480, 640, CV_16UC1);
    // Values climb slowly from 1000 to 1000 + 479 + 79 = 1558, and eight neighbours in a row share
    // one, so the image compresses well. Random values like those of Depth would hardly shrink.
    for (int r = 0; r < smooth.rows; ++r)
        for (int c = 0; c < smooth.cols; ++c) smooth.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(1000 + r + c / 8);
    std::vector<std::uintmax_t> sizes;
    for (int level : {0, 1, 9}) {
        const std::string path = (dir / ("l" + std::to_string(level) + ".png")).string();
        zebio::WriteImage(path, smooth, zebio::ImageFormat::kPng, level);
        EXPECT_TRUE(Same(cv::imread(path, cv::IMREAD_UNCHANGED), smooth)) << level;
        sizes.push_back(fs::file_size(path));
    }
    // Level 0 stores the pixels uncompressed, so level 1 must be strictly smaller. Level 9 may
    // merely tie with level 1, hence GE.
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GE(sizes[1], sizes[2]);
}

TEST(ImageFiles, BadRequestsAreRefusedNamingTheFile) {
    const cv::Mat colour(4, 4, CV_8UC3, cv::Scalar::all(1));
    const cv::Mat wide(4, 4, CV_32SC1, cv::Scalar::all(1));
    // The image itself is acceptable, which leaves the level as the one reason to refuse; 10 and
    // -1 lie just outside either end of the range.
    EXPECT_EQ(ErrorOf([&] { zebio::WriteImage("x.png", Depth(), zebio::ImageFormat::kPng, 10); }),
              "x.png: PNG compression 10 is outside 0..9");
    EXPECT_EQ(ErrorOf([&] { zebio::WriteImage("x.png", Depth(), zebio::ImageFormat::kPng, -1); }),
              "x.png: PNG compression -1 is outside 0..9");
    EXPECT_EQ(ErrorOf([&] { zebio::WriteImage("x.tiff", colour, zebio::ImageFormat::kTiff); }),
              "x.tiff: cannot write: not a one-channel 8- or 16-bit image (or 32-bit float, for TIFF and .npy)");
    // The same float type is accepted for TIFF and .npy, so this refusal depends on the format
    // asked for.
    EXPECT_EQ(ErrorOf([&] { zebio::WriteImage("x.png", cv::Mat(2, 2, CV_32FC1), zebio::ImageFormat::kPng); }),
              "x.png: cannot write: not a one-channel 8- or 16-bit image (or 32-bit float, for TIFF and .npy)");
    EXPECT_EQ(ErrorOf([&] { zebio::WritePicture("x.png", wide); }),
              "x.png: cannot write: not an 8-bit picture of one or three channels");
    // No file is involved here, so the message starts with the second argument, the option's name.
    EXPECT_EQ(ErrorOf([] { zebio::ParseImageFormat("jpeg", "--format"); }),
              "--format: unknown image format 'jpeg' (expected png, tiff, npy)");
    const fs::path dir = TestDir();
    WriteText(dir / "bad.npy", "\x93NUMPY\x02");
    EXPECT_EQ(ErrorOf([&] { zebio::ReadNpy((dir / "bad.npy").string()); }),
              (dir / "bad.npy").string() + ": not a .npy image: no .npy signature");
}

// A .npy file of `header` (the dictionary, unpadded) and `data` bytes.
std::string NpyFile(const std::string& header, std::size_t data) {
    // The length 8 is given because the text ends in a zero byte, at which a plain C string would
    // stop.
    std::string out("\x93NUMPY\x01\x00", 8);
    // The header length takes two bytes, low byte first: 300 is written as 0x2c, 0x01.
    out += static_cast<char>(header.size() & 0xff);
    out += static_cast<char>(header.size() >> 8);
    return out + header + std::string(data, '\0');
}

// A header may name any shape: ReadNpy checks it against the file, without
// overflow, before it allocates the image.
TEST(ImageFiles, ANpyHeaderIsCheckedAgainstTheFileBeforeAllocating) {
    const struct {
        const char* shape;
        std::size_t data;
        const char* error;  // after "not a .npy image: "; empty when read
    } cases[] = {
        {"(3, 2)", 12, ""},
        {"(3, 2,)", 12, ""},
        {"(0, 7)", 0, ""},
        // 180 bytes asking for gigabytes.
        {"(27, 777777777777)", 100, "shape dimension 777777777777 is larger than an image can be"},
        {"(2147483647, 2147483647)", 100,
         "100 bytes of data for the 9223372028264841218 of shape (2147483647, 2147483647)"},
        {"(50000, 50000)", 0, "0 bytes of data for the 5000000000 of shape (50000, 50000)"},
        // Beyond 32 bits, "%d" wrapped these to 1 and 2.
        {"(4294967297, 1)", 2, "shape dimension 4294967297 is larger than an image can be"},
        {"(1, 8589934594)", 4, "shape dimension 8589934594 is larger than an image can be"},
        {"(99999999999999999999999, 1)", 2, "not a two-dimensional array"},
        {"(-1, 2)", 4, "not a two-dimensional array"},
        {"(2, 3, 4)", 48, "not a two-dimensional array"},
        {"(6,)", 12, "not a two-dimensional array"},
        {"(3, 2)", 11, "11 bytes of data for the 12 of shape (3, 2)"},
    };
    const fs::path path = TestDir() / "shape.npy";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        // '<u2' is two bytes per value, so shape (3, 2) needs 3 * 2 * 2 = 12 bytes of data.
        WriteText(path, NpyFile("{'descr': '<u2', 'fortran_order': False, 'shape': " + std::string(c.shape) + ", }\n",
                                c.data));
        const std::string error = ErrorOf([&] { zebio::ReadNpy(path.string()); });
        if (*c.error == '\0') EXPECT_EQ(error, "");
        else EXPECT_EQ(error, path.string() + ": not a .npy image: " + c.error);
    }
    // The loop kept just the messages, so an accepted file is read once more to check that the
    // shape means rows first, then columns.
    WriteText(path, NpyFile("{'descr': '<u2', 'fortran_order': False, 'shape': (3, 2), }\n", 12));
    const cv::Mat image = zebio::ReadNpy(path.string());
    EXPECT_EQ(image.rows, 3);
    EXPECT_EQ(image.cols, 2);
    EXPECT_EQ(image.type(), CV_16UC1);
}

}  // namespace
