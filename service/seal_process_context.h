#pragma once
// One stamp-position question from a seal-service workflow to the operator,
// with its answer. The asking thread owns the record and blocks on `result`;
// the GUI thread fills `positions`, `cross_page` and `seal_kind` where the
// answer needs them, sets `result` exactly once and never touches the record
// afterwards.
#include <future>
#include <vector>

namespace kelo {

// One placed marker: its rotation in whole degrees and its centre in whole
// pixels of the photograph.
struct seal_position {
    int angle = 0;
    int y = 0;
    int x = 0;
};

// Values of seal_process_context::result.
namespace position_answer {
constexpr int stamp = 0;         // stamp at positions[0]
constexpr int cross_page = 1;    // the same, as a cross-page stamp
constexpr int recapture = -1;    // take the picture again (also: no window visible)
constexpr int pause = -2;        // pause and leave (also: the program is closing, or the
                                 // window holds another request)
constexpr int seal_switched = -3;
constexpr int interrupt = -4;    // forced interruption
}  // namespace position_answer

// The answer places a stamp (at positions[0]).
constexpr bool places_stamp(int answer)
{
    return answer == position_answer::stamp || answer == position_answer::cross_page;
}

// The answer of a blocking operator request (a box, a question, a camera
// dialog) given without the operator because the program is closing: neither
// "yes" nor "no". A position request is answered position_answer::pause
// instead.
constexpr int closing_answer = -5;

struct seal_process_context {
    int point_count = 1;   // 1 for a stamp and the accuracy test, 3 for the calibration
    int shape = 0;         // marker shape kind; negative keeps the current one
    int angle = 0;         // marker angle in degrees; negative keeps the current one
    int width = 0;         // marker size in millimetres, applied when above 0
    int height = 0;
    int cross_page = 0;
    std::vector<seal_position> positions;
    int seal_kind = 1;     // 1 main seal, 2 attached seal
    std::promise<int> result;
};

}  // namespace kelo
