#pragma once
// One seal as the back-end lists it and the seal-parameter dialog edits it;
// texts are UTF-8.
#include <cstdint>
#include <string>

namespace kelo {

struct seal_info {
    std::string sealType;
    std::string sealName;
    // The tag is an unsigned 32-bit value: kept unsigned so that tags with
    // the top bit set survive the dialog's hexadecimal round trip.
    std::uint32_t rfid = 0;
    int press = 0;
    int height = 0;     // millimetres
    int width = 0;      // millimetres
    int sealShape = 0;  // 1 circle, 2 ellipse, 3 triangle, other rectangle
    int Ink = 0;        // dip in ink before stamping
    int sealpos = 0;    // slot number, 1 to 10
    bool allowseal = false;
};

}  // namespace kelo
