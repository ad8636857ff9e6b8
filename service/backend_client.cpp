// The back-end client's operations (backend_client.h): one descriptor per
// operation and one exchange they share.
#include "service/backend_client.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/error_category.h"
#include "app/logger.h"
#include "service/backend_transfer.h"
#include "service/operator_interface.h"
#include "service/backend_url.h"
#include "service/json_depth.h"
#include "service/json_error.h"
#include "service/machine_param_store.h"
#include "service/task_life.h"
#include "service/text_codec.h"

namespace kelo {
namespace {

using nlohmann::json;

// What differs between the operations in the common call. Texts are UTF-8
// here; the operator gets them in GB2312 like every other message.
struct backend_operation {
    const char* name;              // the back-end's operation name, also the settings key of its path
    int mode;                      // backend_mode
    const char* transfer_failure;  // "{}": the transfer's error message
    const char* code_failure;      // "{}" "{}": the answer's code and message
    const char* parse_failure;     // logged with the exception's text
    // Set for an answer that may stand between two "###" markers: the box
    // for an answer that cannot be unwrapped, "{}" the result.
    const char* unwrap_failure = nullptr;
};

const backend_operation get_token_op{"getToken", backend_mode::get, "获取token失败！{}",
                                     "获取token认证失败！ret:{} {}", "get_token parse response error:{}"};
const backend_operation syn_sealinfo_op{"getSealInfo", backend_mode::get, "获取印章信息列表失败！{}",
                                        "获取印章信息列表失败！ ret:{} {}", "syn_sealinfo parse response error:{}"};
const backend_operation userauthor_op{"UserAuthor", backend_mode::post, "用户认证失败！{}",
                                      "用户认证失败！ret:{} {}", "userauthor parse response error:{}"};
const backend_operation add_loginfo_op{"addLogInfo", backend_mode::post, "记录日志信息失败！{}",
                                       "记录日志信息失败！ret:{} {}", "add_loginfo parse response error:{}"};
const backend_operation update_sealtaskinfo_op{"UpdateSealTaskInfo", backend_mode::post,
                                               "更新用印任务信息失败！{}", "更新用印任务信息失败！ret:{} {}",
                                               "update_sealtaskinfo parse response error:{}"};
const backend_operation invalid_beforeseal_op{"InvalidBeforeSeal", backend_mode::post,
                                              "作废上次用印信息失败！{}", "作废上次用印信息失败 ret:{} {}",
                                              "invalid_beforeseal parse response error:{}"};
const backend_operation update_servicetaskinfo_op{"UpdateServicetaskInfo", backend_mode::post,
                                                  "更新维护任务信息失败！{}", "更新维护任务信息失败！ret:{} {}",
                                                  "update_servicetaskinfo parse response error:{}"};
const backend_operation addimginfo_op{"addImgInfo", backend_mode::post, "上传影像失败！{}",
                                      "上传影像失败！ret:{} {}", "addimginfo parse response error:{}",
                                      "上传影像失败！ret:{}"};
const backend_operation add_riskinfo_op{"addRiskInfo", backend_mode::post, "记录风险信息失败！{}",
                                        "记录风险信息失败！ret:{} {}", "add_riskinfo parse response error:{}"};
const backend_operation update_sealprintinfo_op{"UpdateSealPrintInfo", backend_mode::post,
                                                "更新用印机状态失败！{}", "更新用印机状态失败！ret:{} {}",
                                                "update_sealprintinfo parse response error:{}"};

// Remarks and risk texts travel as UTF-8 of at most this many bytes.
constexpr std::size_t remark_limit = 1023;

void tell_operator(operator_interface& hub, const std::string& utf8_text)
{
    hub.messagebox(gb2312_from_utf8(utf8_text.c_str()));
}

// At most `limit` bytes of a UTF-8 text, never ending inside a character.
std::string utf8_prefix(std::string text, std::size_t limit)
{
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

// A GB2312 remark as the back-end takes it: up to its first zero byte, in
// UTF-8, what converts before a failing character.
std::string utf8_remark(const std::string& gb2312)
{
    return utf8_prefix(utf8_from_gb2312(std::string(gb2312.c_str())), remark_limit);
}

// A member that must be a JSON integer within int; anything else ends the
// call as an unreadable answer.
int read_int(const json& object, const char* key)
{
    const json& value = object.at(key);
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(INT_MAX)) return static_cast<int>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= INT_MIN && v <= INT_MAX) return static_cast<int>(v);
    }
    throw std::runtime_error(fmt::format("\"{}\" is not an integer", key));
}

template <std::size_t N>
void set_field_text(std::array<char, N>& field, const std::string& utf8)
{
    // Room for the terminating zero byte.
    const std::string text = utf8_prefix(std::string(utf8.c_str()), N - 1);
    field.fill(0);
    std::memcpy(field.data(), text.data(), text.size());
}

template <std::size_t N>
std::string field_text(const std::array<char, N>& field)
{
    return std::string(field.data(), ::strnlen(field.data(), N));
}

std::string base_name(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return pieces;
        start = at + 1;
    }
}

// The answer text to parse. False (after telling the operator) for an
// answer of an operation that may wrap it in "###" markers when it cannot
// be unwrapped.
bool unwrap_answer(operator_interface& hub, const backend_operation& op, const std::string& response,
                   std::string& text)
{
    text = response;
    if (op.unwrap_failure == nullptr) return true;
    static const std::string marker = "###";
    const auto first = response.find(marker);
    if (first != std::string::npos) {
        const auto begin = first + marker.size();
        const auto second = response.find(marker, begin);
        if (second != std::string::npos) {
            text = response.substr(begin, second - begin);
            return true;
        }
    } else if (response.find("code") != std::string::npos) {
        return true;
    }
    tell_operator(hub, fmt::format(fmt::runtime(op.unwrap_failure), -2000));
    return false;
}

struct backend_request {
    std::string body;
    std::vector<std::string> files;
};

using follow_up_fn = std::function<std::error_code(const json& answer)>;

// The call every operation makes: build, send, read "code", follow up. A
// failed transfer and a failure code reach the operator; an answer or a
// request that cannot be read is only logged.
std::error_code exchange(const backend_client& client, operator_interface& hub, const backend_operation& op,
                         const std::function<backend_request()>& build, const follow_up_fn& follow_up = nullptr)
{
    try {
        backend_request request = build();
        std::string url = client.make_backend_url(op.name);
        std::string response;
        if (const std::error_code ec = PostData(url, request.body, request.files, response, op.mode)) {
            tell_operator(hub, fmt::format(fmt::runtime(op.transfer_failure), ec.message()));
            return ec;
        }
        std::string text;
        if (!unwrap_answer(hub, op, response, text)) return seal_errc::param_exception;
        // The address of the back-end can come with a task from a client.
        if (!json_depth_within(text)) throw std::invalid_argument("the answer nests too deeply");
        const json answer = json::parse(text);
        const int code = read_int(answer, "code");
        if (code != 0 && code != 200) {
            const std::string message = answer.at("message").get<std::string>();
            tell_operator(hub, fmt::format(fmt::runtime(op.code_failure), code, message));
            return request_error(code);
        }
        return follow_up ? follow_up(answer) : std::error_code();
    } catch (const std::exception& e) {
        get_logger()->error(fmt::runtime(op.parse_failure), loggable(json_error_for_log(e)));
        return seal_errc::param_exception;
    }
}

// A GB2312 remark from a UTF-8 template and UTF-8 values (such as the task
// name, which arrives in UTF-8 from the local API).
template <class... Args>
std::string gb2312_remark(const char* utf8_template, const Args&... args)
{
    return gb2312_from_utf8(fmt::format(fmt::runtime(utf8_template), args...).c_str());
}

}  // namespace

backend_client::backend_client(task_life& life, machine_param_store& params, operator_interface& hub,
                               std::function<int()> machine_id)
    : life_(life), params_(params), hub_(hub), machine_id_(std::move(machine_id))
{
}

const task_record& backend_client::task() const
{
    return life_.current();
}

std::string backend_client::make_backend_url(const std::string& operation) const
{
    return kelo::make_backend_url(operation, task().serverUri);
}

std::error_code backend_client::get_token()
{
    return exchange(*this, hub_, get_token_op, [this] {
        // The back-end reads these four members in this order.
        nlohmann::ordered_json body;
        body["tokenUser"] = task().tokenUser;
        body["password"] = task().password;
        body["scmid"] = std::to_string(machine_id_());
        body["merchantNo"] = task().merchantNo;
        return backend_request{body.dump(), {}};
    });
}

std::error_code backend_client::syn_sealinfo(std::vector<seal_info>& rows)
{
    const auto build = [this] {
        nlohmann::ordered_json body;
        body["scmid"] = std::to_string(machine_id_());
        body["merchantNo"] = task().merchantNo;
        return backend_request{body.dump(), {}};
    };
    const auto take_seal_list = [this, &rows](const json& answer) -> std::error_code {
        const auto data = answer.find("data");
        if (data == answer.end() || data->is_null()) return {};
        for (const json& element : data->get_ref<const json::array_t&>()) {
            if (!element.is_object()) continue;
            const auto pos = element.find("sealpos");
            if (pos == element.end() || !pos->is_number_integer()) continue;
            const std::int64_t n = pos->get<std::int64_t>();
            // Slot 10 has a record but the back-end's list never fills it.
            if (n < 1 || n > 9) continue;
            const int slot_number = static_cast<int>(n);

            seal_slot_record slot = params_.slot(slot_number);
            if (element.contains("allowseal")) slot.enabled = read_int(element, "allowseal") != 0 ? 1 : 0;
            if (element.contains("press")) slot.pressure = static_cast<std::uint16_t>(read_int(element, "press"));
            if (element.contains("height")) slot.height = static_cast<std::uint8_t>(read_int(element, "height"));
            if (element.contains("width")) slot.width = static_cast<std::uint8_t>(read_int(element, "width"));
            if (element.contains("sealShape"))
                slot.shape_code = static_cast<std::uint8_t>(read_int(element, "sealShape"));
            if (element.contains("Ink")) slot.ink = read_int(element, "Ink") != 0 ? 1 : 0;
            if (element.contains("sealName")) set_field_text(slot.name, element.at("sealName").get<std::string>());
            if (element.contains("sealType")) set_field_text(slot.type, element.at("sealType").get<std::string>());
            params_.change([&](machine_param_block& block) { block.set_slot(slot_number, slot); });

            seal_info row;
            row.sealType = field_text(slot.type);
            row.sealName = field_text(slot.name);
            row.rfid = slot.rfid;
            row.press = slot.pressure;
            row.height = read_int(element, "height");
            row.width = read_int(element, "width");
            row.sealShape = read_int(element, "sealShape");
            row.Ink = read_int(element, "Ink");
            row.sealpos = read_int(element, "sealpos");
            row.allowseal = read_int(element, "allowseal") != 0;
            rows.push_back(row);
        }
        return {};
    };
    return exchange(*this, hub_, syn_sealinfo_op, build, take_seal_list);
}

std::error_code backend_client::userauthor(const credentials& login)
{
    return exchange(*this, hub_, userauthor_op, [this, &login] {
        json body;
        body["PWD"] = login.second;
        body["UserID"] = login.first;
        body["merchantNo"] = task().merchantNo;
        body["scmid"] = task().scmid;
        return backend_request{body.dump(), {}};
    });
}

std::error_code backend_client::add_loginfo(int task_type, log_operation operation, const std::string& remark)
{
    return exchange(*this, hub_, add_loginfo_op, [&] {
        json body;
        body["merchantNo"] = task().merchantNo;
        body["optType"] = static_cast<int>(operation);
        body["optUserID"] = task().UserID;
        body["remark"] = utf8_remark(remark);
        body["taskID"] = task().taskID;
        body["taskType"] = task_type;
        return backend_request{body.dump(), {}};
    });
}

std::error_code backend_client::update_sealtaskinfo()
{
    // The counts as sent, for the log entry.
    int first_done = 0;
    int second_done = 0;
    const auto build = [&] {
        first_done = task().firstSealNumEx;
        second_done = task().secondSealNumEx;
        json body;
        body["UserID"] = task().UserID;
        body["firstSealNumEx"] = first_done;
        body["merchantNo"] = task().merchantNo;
        body["secondSealNumEx"] = second_done;
        body["taskID"] = task().taskID;
        body["taskState"] = task().taskState;
        return backend_request{body.dump(), {}};
    };
    return exchange(*this, hub_, update_sealtaskinfo_op, build, [&](const json&) {
        add_loginfo(backend_code::sealing_task, log_operation::seal_task_updated,
                    gb2312_remark("更新用印信息：主题:{}, 主印章用印数:{}，附属印章用印数:{}", task().taskName,
                                  first_done, second_done));
        return std::error_code();
    });
}

std::error_code backend_client::invalid_beforeseal(int invalid_state)
{
    const auto build = [&] {
        json body;
        body["invalidState"] = invalid_state;
        body["taskID"] = task().taskID;
        return backend_request{body.dump(), {}};
    };
    return exchange(*this, hub_, invalid_beforeseal_op, build, [&](const json&) {
        add_loginfo(backend_code::sealing_task, log_operation::seal_task_updated,
                    gb2312_remark("作废上次用印：主题:{}, 状态:{}", task().taskName, invalid_state));
        return std::error_code();
    });
}

std::error_code backend_client::update_servicetaskinfo(int task_state)
{
    const auto build = [&] {
        json seals;  // null while no slot has a tag
        for (int n = 1; n <= 6; ++n) {
            const std::uint32_t rfid = params_.slot(n).rfid;
            if (rfid == 0) continue;
            json seal;
            seal["sealpos"] = static_cast<unsigned>(n);
            seal["sealrfid"] = fmt::format("{:X}", rfid);
            seals.push_back(seal);
        }
        json body;
        body["UserID"] = task().UserID;
        body["merchantNo"] = task().merchantNo;
        body["sealNumEx"] = task().seal_num_ex;
        body["seals"] = seals;
        body["taskID"] = task().taskID;
        body["taskState"] = task_state;
        return backend_request{body.dump(), {}};
    };
    return exchange(*this, hub_, update_servicetaskinfo_op, build, [&](const json&) {
        // Task state 5 reports the maintenance as completed.
        const bool ended = task_state == 5;
        add_loginfo(backend_code::maintenance_task,
                    ended ? log_operation::maintenance_ended : log_operation::maintenance_entered, gb2312_remark(ended ? "结束维护" : "进入维护"));
        return std::error_code();
    });
}

std::error_code backend_client::addimginfo(const std::string& paths, int image_type, int valid, int source)
{
    // Type 4 carries the videos of a maintenance task, joined with ";".
    const bool videos = image_type == 4;
    const std::vector<std::string> files = videos ? split(paths, ';') : std::vector<std::string>{paths};
    const auto build = [&] {
        json body;
        body["imgName"] = paths;
        body["imgTpye"] = image_type;  // the back-end's spelling
        body["isValid"] = valid;
        body["merchantNo"] = task().merchantNo;
        body["source"] = source;
        body["taskID"] = task().taskID;
        body["userID"] = task().UserID;
        return backend_request{body.dump(), files};
    };
    return exchange(*this, hub_, addimginfo_op, build, [&](const json&) -> std::error_code {
        // Only what the back-end has accepted leaves the picture folder.
        std::string names;
        for (const std::string& file : files) {
            if (std::remove(file.c_str()) != 0) return seal_errc::folder_error;
            names += base_name(file);
        }
        log_operation operation = log_operation::picture_uploaded;
        if (videos)
            operation = log_operation::videos_uploaded;
        else if (source == backend_code::maintenance_task)
            operation = log_operation::maintenance_picture_uploaded;
        add_loginfo(source, operation, gb2312_remark(videos ? "上传视频:{}" : "上传图片:{}", names));
        return std::error_code();
    });
}

std::error_code backend_client::add_riskinfo(int task_type, int risk_type, const std::string& risk_text)
{
    return exchange(*this, hub_, add_riskinfo_op, [&] {
        json body;
        body["merchantNo"] = task().merchantNo;
        body["riskMark"] = utf8_remark(risk_text);
        body["riskType"] = risk_type;
        body["taskID"] = task().taskID;
        body["taskType"] = task_type;
        return backend_request{body.dump(), {}};
    });
}

std::error_code backend_client::update_sealprintinfo()
{
    return exchange(*this, hub_, update_sealprintinfo_op, [this] {
        json body;
        body["UserID"] = task().UserID;
        body["deviceState"] = task().device_state;
        body["merchantNo"] = task().merchantNo;
        body["scmid"] = task().scmid;
        return backend_request{body.dump(), {}};
    });
}

}  // namespace kelo
