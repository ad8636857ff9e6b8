#include <exception>
#include <iostream>

#include <pthread.h>

#include "app/logger.h"
#include "app/paths.h"
#include "start/app_start.h"

int main(int, char**)
{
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
