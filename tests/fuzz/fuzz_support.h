#pragma once
// What every fuzz target needs once: the program's logger, at trace level so
// that the frame dumps and every formatted line are exercised, writing to no
// file (a fuzz run makes millions of lines).
namespace kelo::fuzz {

void init_logger_once();

}  // namespace kelo::fuzz
