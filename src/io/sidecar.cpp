// The stream sidecar: a flat YAML map with the keys stream, device and flip
// that says how the raw frames beside it were recorded.
#include <filesystem>
#include <sstream>

#include "fail.h"
#include "yaml_text.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/read_file.h"
#include "zebreconstruction/io/stream.h"

namespace fs = std::filesystem;

namespace zebio {

// Finds, reads and writes the small file that tells Open a frame's stream, device and flip.
// FindSidecar prefers a frame's own sidecar, "0001.raw.yaml" for "0001.raw", to the directory's
// stream.yaml, and returns an empty string when there is neither. ReadSidecar passes the file's
// text through SidecarFromYaml to ParseSidecar. Keys left out stay unset in the StreamSpec, so the
// caller can fill them from elsewhere.
std::string FindSidecar(const std::string& rawPath) {
    std::error_code ec;
    const std::string own = rawPath + ".yaml";
    if (fs::is_regular_file(own, ec)) return own;
    const fs::path shared = fs::path(rawPath).parent_path() / "stream.yaml";
    if (fs::is_regular_file(shared, ec)) return shared.string();
    return std::string();
}

namespace {

StreamSpec ParseSidecar(const std::string& text, const std::string& origin) {
    const YamlDocument doc = ParseYaml(text, origin, 1);
    if (!doc.root.isMap()) Fail(origin, "expected keys stream, device and flip");
    StreamSpec spec;
    // Walks the keys present instead of asking for the known ones, so a misspelt key is refused
    // rather than ignored.
    for (const std::string& key : doc.root.keys()) {
        const cv::FileNode node = doc.root[key];
        std::string value;
        if (node.isString()) value = static_cast<std::string>(node);
        else if (node.isInt()) value = std::to_string(static_cast<int>(node));
        else Fail(origin, "field '" + key + "': expected a name or a number");
        const std::string where = origin + ": field '" + key + "'";
        if (key == "stream") spec.stream = ParseStream(value, where);
        else if (key == "device") spec.device = ParseDevice(value, where);
        else if (key == "flip") spec.flip = ParseFlip(value, where);
        else Fail(origin, "unknown field '" + key + "' (expected stream, device, flip)");
    }
    return spec;
}

}  // namespace

StreamSpec SidecarFromYaml(const std::string& text, const std::string& origin) {
    // Whatever the parser throws is passed to FailFromParser together with the origin.
    try {
        return ParseSidecar(text, origin);
    } catch (...) {
        FailFromParser(origin, 0);
    }
}

StreamSpec ReadSidecar(const std::string& path) { return SidecarFromYaml(ReadTextFile(path), path); }

// Writes all three keys, so reading the file back leaves nothing to fallbacks.
void WriteSidecar(const std::string& path, zebapi::StreamType stream, zebapi::DeviceType device,
                  zebapi::FlipMode flip) {
    std::ostringstream text;
    // The same opening lines that OpenCV's own YAML writer produces.
    text << "%YAML:1.0\n---\n"
         << "# How the raw frames in this directory were recorded.\n"
         << "stream: " << StreamName(stream) << "\n"
         << "device: " << DeviceName(device) << "\n"
         << "flip: " << FlipName(flip) << "\n";
    WriteFileAtomic(path, text.str());
}

}  // namespace zebio
