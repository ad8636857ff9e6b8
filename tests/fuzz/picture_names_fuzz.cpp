// The "FileName" item of "SealGetImageInfo": split into names and served from
// a folder holding a picture, a file that is none, a folder and links named
// like pictures, beside a picture outside it. Whatever the names, only the
// pictures of the folder may be served, and only whole.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "server/picture_files.h"

namespace {

namespace fs = std::filesystem;

struct folder {
    fs::path root = fs::temp_directory_path() / ("kelo_picture_fuzz_" + std::to_string(::getpid()));
    fs::path dir = root / "pics";

    folder()
    {
        fs::create_directories(dir / "folder.jpg");
        std::ofstream(dir / "a.jpg") << "A";
        std::ofstream(dir / "notes.txt") << "N";
        std::ofstream(root / "x.jpg") << "X";
        std::ofstream(root / "secret.ini") << "S";
        std::error_code ec;
        fs::create_symlink(root / "secret.ini", dir / "link.jpg", ec);
        fs::create_symlink(root, dir / "sub", ec);
    }
    ~folder()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelo::fuzz::init_logger_once();
    static const folder files;
    const std::string names(reinterpret_cast<const char*>(data), size);
    const std::string served = kelo::picture_contents(names, files.dir.string());
    // The only servable file is a.jpg ("A", "QQ==" in Base64): the reply is
    // nothing but copies of it, each under a name that reads it.
    std::size_t at = 0;
    while (at < served.size()) {
        const std::size_t end = served.find(';', at);
        const std::string piece = served.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (piece.size() < 4 || piece.compare(piece.size() - 4, 4, "QQ==") != 0) std::abort();
        const std::string name = piece.substr(0, piece.size() - 4);
        if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) std::abort();
        if (!fs::equivalent(files.dir / name, files.dir / "a.jpg")) std::abort();
        if (end == std::string::npos) break;
        at = end + 1;
    }
    (void)kelo::picture_names(names);
    return 0;
}
