#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#include <string>

namespace kelo::test {

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `contents` to the file `name` in the directory; returns its path.
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

}  // namespace kelo::test
