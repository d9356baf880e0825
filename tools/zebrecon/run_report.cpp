// The report of a frame command: text lines and the JSON summary.
#include "run_report.h"

#include <cmath>
#include <cstdio>

#include "signals.h"

namespace zebrecon {
namespace {

// The switch has no default, so a compiler can warn when a new status lacks a name here.
const char* StatusName(FrameResult::Status status) {
    switch (status) {
        case FrameResult::Status::kDone: return "done";
        case FrameResult::Status::kFailed: return "failed";
        case FrameResult::Status::kSkipped: return "skipped";
        case FrameResult::Status::kPending: break;
    }
    return "not processed";
}

// JSON has no literal for infinity or NaN, so those become null; finite values get a fixed number
// of decimals.
std::string Number(double value, int decimals) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

std::size_t RunRecord::Count(FrameResult::Status status) const {
    std::size_t count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const FrameResult& result : results) count += result.status == status;
    return count;
}

// Skipped and pending frames stay out, so they do not inflate the frame rate.
std::size_t RunRecord::Processed() const {
    return Count(FrameResult::Status::kDone) + Count(FrameResult::Status::kFailed);
}

double RunRecord::FramesPerSecond() const {
    // Without measured time the rate is 0 instead of a division by zero.
    return processingSeconds > 0 ? static_cast<double>(Processed()) / processingSeconds : 0.0;
}

// The order of the tests sets the priority: a signal outranks a failure, so signal 2 gives 130
// even if frames failed. Status 1 means a failure ended the run; 2 means the run went on but some
// frames failed or were rejected beforehand. `job` must be set.
int RunRecord::ExitCode() const {
    if (stopSignal != 0) return 128 + stopSignal;
    if (stoppedByFailure) return 1;
    if (Count(FrameResult::Status::kFailed) > 0 || !job->rejected.empty()) return 2;
    return 0;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // unsigned char matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
    // pass the test below 0x20 and be escaped as control characters.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Builds the document by appending text, so commas and brackets are managed by hand. results and
// outputs are read at the index of job.frames, so both must have an entry for each frame.
std::string RunJson(const RunRecord& record) {
    const FrameJob& job = *record.job;
    const int exitCode = record.ExitCode();
    // Exit statuses 1 and 2 both read as failed; the exit_status field tells them apart.
    const char* status = record.stopSignal ? "interrupted" : exitCode == 0 ? "done" : "failed";
    std::string json = "{\n";
    json += "  \"command\": " + JsonString(record.command) + ",\n";
    json += "  \"status\": " + JsonString(status) + ",\n";
    json += "  \"exit_status\": " + std::to_string(exitCode) + ",\n";
    if (record.stopSignal) json += "  \"signal\": " + JsonString(SignalName(record.stopSignal)) + ",\n";
    json += "  \"calibration\": " + (job.calibrationPath.empty() ? "null" : JsonString(job.calibrationPath)) + ",\n";
    json += "  \"workers\": " + std::to_string(record.workers) + ",\n";
    // Rejected frames never reached job.frames, so they are added here and to frames_failed. With
    // 10 checked and 2 rejected frames the total is 12, and the four counts below add up to it.
    json += "  \"frames_total\": " + std::to_string(job.frames.size() + job.rejected.size()) + ",\n";
    json += "  \"frames_done\": " + std::to_string(record.Count(FrameResult::Status::kDone)) + ",\n";
    json += "  \"frames_failed\": " +
            std::to_string(record.Count(FrameResult::Status::kFailed) + job.rejected.size()) + ",\n";
    json += "  \"frames_skipped\": " + std::to_string(record.Count(FrameResult::Status::kSkipped)) + ",\n";
    json += "  \"frames_not_processed\": " + std::to_string(record.Count(FrameResult::Status::kPending)) + ",\n";
    json += "  \"setup_seconds\": " + Number(record.setupSeconds, 6) + ",\n";
    json += "  \"processing_seconds\": " + Number(record.processingSeconds, 6) + ",\n";
    json += "  \"frames_per_second\": " + Number(record.FramesPerSecond(), 3) + ",\n";
    json += "  \"frames\": [";
    // The separator is written before an entry, not after it. `first` carries over into the loop
    // over rejected frames, so the comma is right even when job.frames is empty.
    bool first = true;
    for (std::size_t i = 0; i < job.frames.size(); ++i) {
        const Frame& frame = job.frames[i];
        const FrameResult& result = record.results[i];
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"input\": " + JsonString(frame.path) + ", \"position\": " + std::to_string(frame.position) +
                ", \"status\": " + JsonString(StatusName(result.status));
        // The frame's time in the recording (timestamps.csv), when it has one.
        if (frame.timestampUs) json += ", \"timestamp_us\": " + std::to_string(*frame.timestampUs);
        // A negative share means it was not computed, so the key is left out; a share of 0 is a
        // real result and is written.
        if (result.validShare >= 0) json += ", \"valid_share\": " + Number(result.validShare, 6);
        if (result.status == FrameResult::Status::kDone || result.status == FrameResult::Status::kFailed)
            json += ", \"seconds\": " + Number(result.seconds, 6);
        if (result.status == FrameResult::Status::kFailed) json += ", \"reason\": " + JsonString(result.error);
        // A failed frame lists no outputs, while a skipped one does although this run did not
        // compute it.
        if (result.status == FrameResult::Status::kDone || result.status == FrameResult::Status::kSkipped) {
            json += ", \"outputs\": [";
            for (std::size_t k = 0; k < record.outputs[i].size(); ++k)
                json += (k ? ", " : "") + JsonString(record.outputs[i][k]);
            json += "]";
        }
        json += "}";
    }
    // Rejected frames have no FrameResult, so their status is written as a constant and position
    // and time are absent.
    for (const FrameFailure& rejected : job.rejected) {
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"input\": " + JsonString(rejected.path) + ", \"status\": \"failed\", \"reason\": " +
                JsonString(rejected.reason) + "}";
    }
    // If no entry was written, the bracket closes on the same line and gives an empty array.
    json += first ? "],\n" : "\n  ],\n";
    json += "  \"failed\": [";
    first = true;
    // Captures `first` by reference, so the reset above and the comma state are shared by both
    // loops below.
    const auto addFailure = [&](const std::string& path, const std::string& reason) {
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"input\": " + JsonString(path) + ", \"reason\": " + JsonString(reason) + "}";
    };
    // Rejected frames come first here but last in the frames array, so the two lists cannot be
    // matched by order.
    for (const FrameFailure& rejected : job.rejected) addFailure(rejected.path, rejected.reason);
    for (std::size_t i = 0; i < job.frames.size(); ++i)
        if (record.results[i].status == FrameResult::Status::kFailed)
            addFailure(job.frames[i].path, record.results[i].error);
    json += first ? "]\n" : "\n  ]\n";
    json += "}\n";
    return json;
}

// Needs no RunRecord, since a refused run may have no job to describe; the exit status is fixed at
// 1.
std::string RefusedRunJson(const std::string& command, const std::string& error) {
    return "{\n  \"command\": " + JsonString(command) + ",\n  \"status\": \"failed\",\n  \"exit_status\": 1,\n" +
           "  \"error\": " + JsonString(error) + "\n}\n";
}

// Expects a computed share: 0.973 prints as 97.3, but the default of -1 would print as -100.0.
std::string FrameLine(const Frame& frame, const FrameResult& result, bool verbose) {
    std::string line = frame.path + ": " + Number(100.0 * result.validShare, 1) + " % valid depth";
    if (verbose) {
        line += " (" + StreamName(frame.stream) + " frequency, " + std::to_string(frame.layout.width) + " x " +
                std::to_string(frame.layout.height) + ", " + DeviceName(frame.device) + ", flip " +
                FlipName(frame.flip) + ", " + Number(1000.0 * result.seconds, 1) + " ms)";
    }
    return line;
}

std::string EmptyFrameWarning(const Frame& frame, const FrameResult& result) {
    // The exact comparison is deliberate: a tiny share still counts as depth, and -1, not
    // computed, gives no warning.
    if (result.status != FrameResult::Status::kDone || result.validShare != 0.0) return std::string();
    return frame.path +
           ": no valid depth in this frame (is it dark, saturated, or read with the wrong stream or calibration?)";
}

// The frame count covers done and failed frames, the same ones the rate is based on. For example,
// 120 frames in 4 s read as 120 frames in 4.000 s (30.0 fps).
std::string ClosingLine(const RunRecord& record) {
    const std::size_t processed = record.Processed();
    char text[256];
    // snprintf bounds the line to 255 characters, so a very long command name would cut off its
    // end.
    std::snprintf(text, sizeof text, "%s: %zu %s in %.3f s (%.1f fps), set-up %.3f s, %d %s", record.command.c_str(),
                  processed, processed == 1 ? "frame" : "frames", record.processingSeconds,
                  record.FramesPerSecond(), record.setupSeconds, record.workers,
                  record.workers == 1 ? "process" : "worker processes");
    return text;
}

}  // namespace zebrecon
