#include <exception>
#include <iostream>

#include <malloc.h>
#include <pthread.h>

#include "app/start/app_start.h"
#include "app/logger.h"
#include "app/paths.h"

namespace {

// Memory a burst of requests took goes back to the system once they are
// answered. glibc maps a large block on its own and unmaps it when freed,
// but raises that threshold to the largest block freed so far (up to 32
// MiB): after one picture reply, request bodies and replies of up to 32 MiB
// came from the heap, and twenty replies of 25 MiB left 128 MiB held. A
// fixed threshold keeps every block of 256 KiB and more mapped on its own,
// and the heap gives back any free top above 1 MiB.
void give_back_freed_memory()
{
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace

int main(int, char**)
{
    give_back_freed_memory();

    // Hold SIGINT and SIGTERM back until app_start waits for them, so that a
    // stop asked for during start-up is not lost.
    const sigset_t stop_set = kelo::stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);

    try {
        const std::string dir = kelo::app_data_dir();
        kelo::init_logger("seal", dir + "/logs/seal_log.txt");
        kelo::get_logger()->set_level(spdlog::level::trace);
    } catch (const std::exception& e) {
        std::cerr << "kelo_tal: cannot start: " << e.what() << std::endl;
        return 1;
    }
    const int status = kelo::app_start();
    // Whatever time the process takes after this line is the runtime's own
    // end (static destructors, a sanitizer's leak check), not the program's.
    kelo::get_logger()->info("app exit ......");
    return status;
}
