#pragma once
// The program's five result categories. Every operation of our own code
// returns a std::error_code; success is 0 in the system category, failures
// carry one of these categories (or a system error from the device link).
#include <system_error>

namespace kelo {

// Named values of the categories below, so call sites read
// `seal_errc::error_system_busy` rather than -1008. Each name is the code's
// text; values that have no text of their own (they show the numeric
// fallback) are named after what raises them.
enum class seal_errc {
    seal_init_failed = -1,
    seal_not_do_init = -2,
    camera_no_found = -3,
    authority_key_error = -4,
    capture_error = -16,
    slot_range_error = -17,
    load_ocr_mod_error = -20,
    camera_open_error = -40,
    select_seal_pos_cancle = -49,
    unsupported = -55,
    recognise_no_bill = -56,
    exit_door_order_error = -61,
    paper_door_not_close = -72,
    exit_door_not_close = -75,
    machine_key_length_error = -1002,  // no text of its own
    exit_elec_not_close = -1004,
    machine_id_invalid = -1007,  // no text of its own
    error_system_busy = -1008,
    folder_error = -1009,  // no text of its own
    seal_pos_invalid = -1010,  // no text of its own
    delete_file_failed = -1014,
    jpeg_encode_error = -1015,  // no text of its own
    read_last_seal_info_failed = -1021,
    save_last_seal_info_failed = -1022,
    last_seal_info_exception = -1023,
    save_last_seal_info_local_failed = -1024,
    cut_img_failed = -1097,
    seal_not_installed = -1098,
    seal_no_found = -1099,
    seal_null_ptr = -1100,
    param_exception = -2000,
    response_param_exception = -2001,
    target_not_served = -3000,  // no text of its own
    action_unknown = -3001,  // no text of its own
    http_req_action_refuse = -3002,
    unknown_msg = -9999,
};

enum class misc_errc {
    handle_already_opened = 1,
    end_of_file = 2,
    not_found = 3,
    fd_set_failure = 4,
    hid_read_error = 5,
    hid_write_error = 6,
};

enum class request_errc {
    failure = 0,  // "失败！"; only ever returned with a non-success answer
    call_failed = -1,  // "接口调用失败，请检查后重试！"
    unknown_msg2 = -999,
};

enum class protocol_errc {
    head_prefix_error = 1,
    package_size_error = 3,
    tail_suffix_error = 4,
    xor_sum_error = 5,
    package_type_not_match = 6,
};

// Seal service, request dispatcher and its actions, cameras.
const std::error_category& seal_error_category();
// Byte link to the machine and the machine opening.
const std::error_category& get_misc_category();
// Failure answers of the back-end server.
const std::error_category& request_error_category();
// Transfer results of the back-end client.
const std::error_category& curl_error_category();
// Answer frame checks and the machine's own error status words.
const std::error_category& protocol_error_category();

inline std::error_code seal_error(int value) { return {value, seal_error_category()}; }
inline std::error_code misc_error(int value) { return {value, get_misc_category()}; }
inline std::error_code request_error(int value) { return {value, request_error_category()}; }
inline std::error_code curl_error(int value) { return {value, curl_error_category()}; }
inline std::error_code protocol_error(int value) { return {value, protocol_error_category()}; }

inline std::error_code make_error_code(seal_errc e) { return seal_error(static_cast<int>(e)); }
inline std::error_code make_error_code(misc_errc e) { return misc_error(static_cast<int>(e)); }
inline std::error_code make_error_code(request_errc e) { return request_error(static_cast<int>(e)); }
inline std::error_code make_error_code(protocol_errc e) { return protocol_error(static_cast<int>(e)); }

}  // namespace kelo

namespace std {
template <> struct is_error_code_enum<kelo::seal_errc> : true_type {};
template <> struct is_error_code_enum<kelo::misc_errc> : true_type {};
template <> struct is_error_code_enum<kelo::request_errc> : true_type {};
template <> struct is_error_code_enum<kelo::protocol_errc> : true_type {};
}  // namespace std
