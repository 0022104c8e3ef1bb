#pragma once
// The shared ReiserFS 3.6 image written by the Linux driver, and the manifest made when it was
// populated (path, type, size, mtime, sha256 of every file).
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace quendra::test {

inline std::filesystem::path ReiserFixtureDir() { return SourceDir() / "tests/fixtures/reiserfs"; }

inline nlohmann::json ReiserManifest() {
    return nlohmann::json::parse(ReadFileBytes(ReiserFixtureDir() / "reiser36-small.json"));
}

// Decompresses the image into dir; empty path when zstd is missing or fails (the test fails).
inline std::filesystem::path UnpackReiserImage(const TempDir& dir) {
    if (!RequireTool("zstd")) return {};
    auto out = dir / "reiser36-small.img";
    if (!MustRun({"zstd", "-q", "-d", (ReiserFixtureDir() / "reiser36-small.img.zst").string(), "-o", out.string()}))
        return {};
    return out;
}

// SHA-256 of many files with one sha256sum run, in the order given.
inline std::vector<std::string> Sha256Files(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> argv{"sha256sum", "--"};
    for (const auto& f : files) argv.push_back(f.string());
    RunResult r = test::Run(argv);
    std::vector<std::string> sums;
    size_t at = 0;
    while (at + 64 <= r.out.size()) {
        sums.push_back(r.out.substr(at, 64));
        at = r.out.find('\n', at);
        if (at == std::string::npos) break;
        ++at;
    }
    return sums;
}

// The same for byte strings, written to dir first.
inline std::vector<std::string> Sha256Blobs(const TempDir& dir, const std::vector<std::string>& blobs) {
    std::vector<std::filesystem::path> files;
    for (size_t i = 0; i < blobs.size(); ++i) {
        files.push_back(dir / ("blob" + std::to_string(i)));
        WriteFileBytes(files.back(), blobs[i]);
    }
    return Sha256Files(files);
}

}  // namespace quendra::test
