#pragma once
// Where the program lives and where it writes.
#include <string>

namespace kelo {

// HOME + "/varlen/kelo_tal-0.1.0": printed on standard output, created with
// its missing parents, returned. Throws std::runtime_error when HOME is not
// set or the directory cannot be created.
std::string app_data_dir();

// The directory of the running executable (the target of "/proc/self/exe"
// cut before its last "/"); empty when the link cannot be read. Once
// set_executable_dir has been called, the folder it was given.
std::string executable_dir();

// Makes `dir` the folder that counts as the executable's for the rest of the
// process: its settings are read, and its records and pictures written,
// there. Test programs call it first thing, so that each run keeps them in a
// scratch folder of its own; the program never does. Not safe while other
// threads ask for paths.
void set_executable_dir(std::string dir);

// executable_dir() + "/vqx.ini".
std::string config_file();

// The folder of photographs and videos: the executable's directory + "/Image".
std::string image_dir();

}  // namespace kelo
