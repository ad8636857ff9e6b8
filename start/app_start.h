#pragma once
// The whole run of the program: builds the long-lived objects in a fixed
// order, runs the Qt event loop on the main thread while two server threads
// run the network io_context, and takes everything down in reverse order.
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

namespace kelo {

// SIGINT and SIGTERM: main blocks them first thing, app_start unblocks them
// once its signal wait exists.
sigset_t stop_signal_set();

// Returns 0 after an orderly stop, non-zero when start-up fails.
int app_start();

// Body of each server thread.
void run_io_context(boost::asio::io_context& ioc);

// Completion of the stop-signal wait: runs on a server thread and asks the
// GUI thread's event loop to end.
void on_stop_signal(const boost::system::error_code& ec, int signal_number);

}  // namespace kelo
