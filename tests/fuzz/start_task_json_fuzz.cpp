// The JSON body of the two start-task requests: read into a task record for
// both kinds of task, and masked for the log as the request logs it. A body
// that is not a task must end in the reader's exception, never in a crash,
// and the masked text must never hold a secret's value. Bodies nested beyond
// the depth limit are refused before any recursive step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "server/task_start_request.h"
#include "service/backend_secret_mask.h"
#include "service/json_depth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelo::fuzz::init_logger_once();
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (int mode : {kelo::task_mode::sealing, kelo::task_mode::maintenance}) {
        try {
            const kelo::task_record t = kelo::read_task_body(body, mode);
            // A task id that was let through can stand in a file name and in
            // the comma-separated record.
            if (t.taskID.find_first_of("/\\,") != std::string::npos ||
                t.taskID.find("..") != std::string::npos)
                std::abort();
        } catch (const std::exception&) {
        }
    }
    const std::string masked = kelo::mask_secrets(body);
    // Too deep a body is never parsed, so it cannot be masked either.
    if (!kelo::json_depth_within(body) && masked.rfind("(unreadable text of ", 0) != 0) std::abort();
    return 0;
}
