// Release package unpacking over arbitrary bytes: the input is the package file (any format
// libarchive reads), unpacked and installed into a program folder in the sandbox that holds
// one program file already. Whatever the entry names and types say, nothing is made outside
// the program folder, nothing but plain files are made in it, a refused package leaves it as
// it was, and no private folder is left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <QString>

#include "FuzzSandbox.h"
#include "update/PackageInstall.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    const quendra::fuzz::Sandbox& sandbox = quendra::fuzz::Sandbox::get();
    const std::string package = sandbox.path("package"), folder = sandbox.path("program");
    std::ofstream(package, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    fs::create_directory(folder);
    const std::string program = folder + "/QuendraLinux";
    std::ofstream(program) << "old";

    QString why;
    bool installed = false;
    {
        quendra::update::PackageInstaller installer(QString::fromStdString(folder));
        if (installer.unpack(QString::fromStdString(package), nullptr, why)) installed = installer.commit(why);
        // The installer's folder inside the program folder goes with the installer.
    }
    for (const auto& e : fs::directory_iterator(sandbox.root()))
        if (e.path() != package && e.path() != folder) abort();
    for (const auto& e : fs::directory_iterator(folder))
        if (e.symlink_status().type() != fs::file_type::regular) abort();
    if (!installed) {
        if (std::distance(fs::directory_iterator(folder), fs::directory_iterator()) != 1) abort();  // files were added
        if (Read(program) != "old") abort();
    }
    sandbox.clear();
    return 0;
}
