#pragma once
// Lookups in the INI settings file ("vqx.ini" beside the executable). Each
// call reads and parses the whole file again, so an edited value counts from
// its next use. A missing or unusable value gives the default; nothing
// throws. Safe from any thread.
#include <string>

namespace kelo {

// The value as a 32-bit decimal integer (blanks allowed around it), else
// `def`.
int get_value(const char* section, const char* key, int def, const char* file);

// The value as stored, else a copy of `def`.
std::string get_value(const char* section, const char* key, const char* def, const char* file);

}  // namespace kelo
