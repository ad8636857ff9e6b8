#pragma once
// The records that carry a task and a seal-control request into the seal
// service.
#include <cstdint>
#include <string>

namespace kelo {

// One task as a start-task request delivers it, plus the running counts of
// the sealing process. The service keeps the current one as its `task`.
struct task_record {
    std::string serverUri;
    std::string taskID;
    std::string UserID;
    std::string tokenUser;
    std::string password;
    std::uint32_t scmid = 0;  // the machine the task wants
    std::string scmKey;       // machine key text
    std::string taskName;
    int taskState = 0;
    int firstSealPos = 0;
    int firstSealNum = 0;
    int firstSealNumEx = 0;   // stamps already made with the main seal
    int first_void_count = 0;
    int secondSealPos = 0;
    int secondSealNum = 0;
    int secondSealNumEx = 0;  // stamps already made with the attached seal
    int second_void_count = 0;
    int mode = 0;             // 0 sealing task, 1 maintenance task
    int current_requested = 0;
    int current_ordinal = 0;
    int current_slot = 1;
    int current_seal_kind = 1;  // 1 main seal, 2 attached seal
    int seal_num_ex = 0;
    int device_state = 1;
    bool ask_validity = true;
    int process_started = 0;  // 1 while a sealing process is queued or running
    std::string merchantNo;
};

// What post_event reads of a seal-control request: the request's own data
// (its job, path, seal, offset and mode) goes to the detail log where it
// is received and is kept nowhere, since nothing reads it again.
struct seal_event {
    int kind = 0;  // 0 seal-control data, 2 job id only
    int busy = 0;  // the idle wait waits for the process while it is set
};

}  // namespace kelo
