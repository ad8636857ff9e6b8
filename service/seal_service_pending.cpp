// Placeholders for operations of the seal service that are still being
// built: each answers "unsupported." (seal error -55) or an empty or zero
// value without touching the machine. Whoever builds an operation deletes
// its placeholder here.
#include <opencv2/core.hpp>

#include "app/error_category.h"
#include "service/seal_service.h"

namespace kelo {
namespace {

std::error_code pending()
{
    return seal_error(-55);
}

}  // namespace

// ---- last-seal record
std::error_code seal_service::save_last_seal_info_local(const std::string&) { return pending(); }
std::error_code seal_service::save_last_seal_info(const std::string&) { return pending(); }
std::error_code seal_service::save_last_seal_info_backup(const std::string&) { return pending(); }
std::string seal_service::read_last_seal_info() { return {}; }
std::error_code seal_service::read_last_seal_info_raw(std::string&) { return pending(); }
std::error_code seal_service::check_last_seal_info() { return pending(); }
std::error_code seal_service::clear_seal_exception() { return pending(); }

// ---- machine operations and maintenance
std::error_code seal_service::wait_paper_ready(int) { return pending(); }
std::error_code seal_service::seal_control(int, int, int, int, bool, bool) { return pending(); }
std::error_code seal_service::select_seal(int, unsigned) { return pending(); }
std::error_code seal_service::get_seal_lock_states(std::uint16_t&, int) { return pending(); }
std::error_code seal_service::set_seal_lock_states(unsigned) { return pending(); }
std::error_code seal_service::write_seal_lock_mask(unsigned) { return pending(); }
std::error_code seal_service::read_machine_word(std::uint16_t&) { return pending(); }
std::error_code seal_service::read_seal_rfids() { return pending(); }
std::string seal_service::read_rfid2() { return {}; }
std::error_code seal_service::open_paper_door() { return pending(); }
std::error_code seal_service::switch_safety_door() { return pending(); }
std::error_code seal_service::end_maintain() { return pending(); }
std::error_code seal_service::hold_aux_output(int, bool) { return pending(); }

// ---- sealing process
void seal_service::seal_process() {}
std::error_code seal_service::settle_task_state(const int*) { return pending(); }
std::error_code seal_service::save_image_jpg(const std::string&, const std::string&, const cv::Mat&)
{
    return pending();
}
std::string seal_service::task_state_text(int) { return {}; }

// ---- position calibration and accuracy test
void seal_service::coord_adjust(int, int) {}
void seal_service::coord_test(int, int) {}

}  // namespace kelo
