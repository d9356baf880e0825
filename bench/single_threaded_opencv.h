// OpenCV limited to one thread for the duration of one benchmark (the
// library itself never changes OpenCV's thread setting).
#pragma once

#include <opencv2/core.hpp>

class SingleThreadedOpenCv {
public:
    SingleThreadedOpenCv() : saved_(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~SingleThreadedOpenCv() { cv::setNumThreads(saved_); }
    SingleThreadedOpenCv(const SingleThreadedOpenCv&) = delete;
    SingleThreadedOpenCv& operator=(const SingleThreadedOpenCv&) = delete;

private:
    int saved_;
};
