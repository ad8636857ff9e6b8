#pragma once
// Lookups in the INI settings file ("vqx.ini" beside the executable). Each
// lookup reads and parses the whole file again, so an edited value counts
// from its next use. A missing or unusable value gives the default; nothing
// throws. Safe from any thread.
#include <map>
#include <string>

namespace kelo {

// The value as a 32-bit decimal integer (blanks allowed around it), else
// `def`.
int get_value(const char* section, const char* key, int def, const char* file);

// The value as stored, else a copy of `def`.
std::string get_value(const char* section, const char* key, const char* def, const char* file);

// One section as the file stands now, for several keys read at the same
// moment: the file is read once, and an unusable file or a missing section
// logs one line, as a single lookup does.
class settings_section {
public:
    settings_section(const char* section, const char* file);

    int get_value(const char* key, int def) const;
    std::string get_value(const char* key, const char* def) const;

private:
    std::map<std::string, std::string> values_;  // empty when the file or the section is unusable
};

}  // namespace kelo
