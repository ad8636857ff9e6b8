#pragma once
// The back-end of a sealing process without a server: every report is
// remembered, a picture by its file name, a risk text as UTF-8. A refused
// report shows no box (the real client shows its own), so the operator's
// record holds only the process's boxes.
#include "service/sealing_parts.h"
#include "support/fake_calls.h"

namespace kelo::test {

class fake_backend : public sealing_backend, public fake_calls {
public:
    std::error_code update_sealtaskinfo() override;
    std::error_code addimginfo(const std::string& paths, int image_type, int valid, int source) override;
    std::error_code add_riskinfo(int task_type, int risk_type, const std::string& risk_text) override;
};

}  // namespace kelo::test
