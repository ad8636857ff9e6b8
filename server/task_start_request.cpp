#include "server/task_start_request.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/refusal_summary.h"
#include "server/client_text.h"
#include "service/backend_secret_mask.h"
#include "service/json_depth.h"
#include "service/json_error.h"
#include "service/seal_service.h"
#include "service/service_codes.h"
#include "service/task_start.h"

namespace kelo {
namespace {

using json = nlohmann::json;

const json& member(const json& parent, const char* key)
{
    static const json absent;
    const auto it = parent.find(key);
    return it == parent.end() ? absent : *it;
}

const json& object_member(const json& parent, const char* key)
{
    const json& value = member(parent, key);
    if (!value.is_object()) throw std::invalid_argument(fmt::format("\"{}\" is not an object", key));
    return value;
}

std::string text_member(const json& parent, const char* key)
{
    const json& value = member(parent, key);
    if (!value.is_string()) throw std::invalid_argument(fmt::format("\"{}\" is not a string", key));
    return value.get<std::string>();
}

// Integers as they come, reals cut toward zero, true 1, false 0.
int int_member(const json& parent, const char* key)
{
    const json& value = member(parent, key);
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // A whole number beyond int is refused like a real one, not wrapped.
    if (value.is_number_unsigned()) {
        const std::uint64_t n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            throw std::out_of_range(fmt::format("\"{}\" is beyond the range of int", key));
        return static_cast<int>(n);
    }
    if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            throw std::out_of_range(fmt::format("\"{}\" is beyond the range of int", key));
        return static_cast<int>(n);
    }
    if (value.is_number_float()) {
        // Cutting a real outside int's range is undefined: refuse it.
        const double d = value.get<double>();
        if (!(d > std::numeric_limits<int>::min() - 1.0 && d < std::numeric_limits<int>::max() + 1.0))
            throw std::out_of_range(fmt::format("\"{}\" is beyond the range of int", key));
        return static_cast<int>(d);
    }
    throw std::invalid_argument(fmt::format("\"{}\" is not a number", key));
}

// The task id becomes part of picture file names and a field of the
// comma-separated last-seal record.
void check_task_id(const std::string& id)
{
    if (!is_plain_name(id) || id.find(',') != std::string::npos)
        throw std::invalid_argument("\"taskID\" is not a plain name without commas");
}

}  // namespace

task_record read_task_body(const std::string& body, int mode)
{
    // Before the parse: it, and the document's destruction, recurse.
    if (!json_depth_within(body)) throw std::invalid_argument("the task nests too deeply");
    const json doc = json::parse(body);
    if (!doc.is_object()) throw std::invalid_argument("the task is not an object");
    task_record rec;
    rec.serverUri = text_member(doc, "serverUri");
    rec.taskID = text_member(doc, "taskID");
    check_task_id(rec.taskID);
    rec.UserID = text_member(doc, "UserID");
    // Numbers the program has no use for, still held to their rules.
    int_member(doc, "AuthType");

    const json& token = object_member(doc, "TokenKey");
    rec.tokenUser = text_member(token, "tokenUser");
    rec.password = text_member(token, "password");

    const json& device = object_member(doc, "device");
    // As std::stoul reads it: blanks, a sign, digits, the rest ignored;
    // the machine id keeps the low 32 bits.
    rec.scmid = static_cast<std::uint32_t>(std::stoul(text_member(device, "scmid")));
    int_member(device, "scmKeyTyp");
    rec.scmKey = text_member(device, "scmKey");

    const json& info = object_member(doc, "taskInfo");
    rec.taskName = text_member(info, "taskName");
    rec.taskState = int_member(info, "taskState");
    int_member(info, "taskType");
    if (mode == task_mode::sealing) {
        rec.firstSealPos = int_member(info, "firstSealPos");
        rec.firstSealNum = int_member(info, "firstSealNum");
        rec.firstSealNumEx = int_member(info, "firstSealNumEx");
        rec.secondSealPos = int_member(info, "secondSealPos");
        rec.secondSealNum = int_member(info, "secondSealNum");
        rec.secondSealNumEx = int_member(info, "secondSealNumEx");
    }
    if (token.contains("merchantNo")) rec.merchantNo = text_member(token, "merchantNo");
    rec.mode = mode;
    return rec;
}

std::error_code serve_start_request(seal_service& service, refusal_summary& refusals,
                                    const char* name, const std::string& body, int mode)
{
    // Masking, like reading, parses the body: a body nested too deeply is
    // refused before either, busy or not.
    if (!json_depth_within(body)) {
        refusals.refused(
            fmt::format("{}\tbody of {} bytes nested deeper than {} levels", name, body.size(), max_json_depth));
        return seal_errc::param_exception;
    }
    // The body carries the token password and the machine key.
    detail_log().info("{}\tstr_Param: {}  S", name, loggable(mask_secrets(body)));

    // The request has waited for the process before it ran; the task's
    // life's gate answers busy for whatever still runs.
    const auto read = [&](task_record& rec) -> std::error_code {
        try {
            rec = read_task_body(body, mode);
        } catch (const std::exception& e) {
            refusals.refused("parse request error:" + loggable(json_error_for_log(e)));
            return seal_errc::param_exception;
        }
        return {};
    };
    try {
        return service.start().start_new_task(read);
    } catch (const std::exception& e) {
        refusals.refused("parse request error:" + loggable(json_error_for_log(e)));
        return seal_errc::param_exception;
    }
}

}  // namespace kelo
