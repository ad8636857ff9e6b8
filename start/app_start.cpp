#include "start/app_start.h"

#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <QTextCodec>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>

#include <pthread.h>

#include "app/logger.h"
#include "app/paths.h"
#include "app/settings.h"
#include "gui/main_widget.h"
#include "server/dispatch_pool.h"
#include "server/listener.h"
#include "server/tal_seal_service.h"
#include "service/backend_transfer.h"
#include "service/seal_service.h"

namespace kelo {

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void run_io_context(boost::asio::io_context& ioc)
{
    // Handlers catch their own failures; anything that still escapes is
    // logged and the thread goes back to serving until the context stops.
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            get_logger()->error("run_io_context exception:{}", e.what());
        }
    }
}

void on_stop_signal(const boost::system::error_code& ec, int signal_number)
{
    get_logger()->info("server stop -- hit signal :{} | {}", signal_number, ec.message());
    // Queued to the GUI thread: a quit() made before exec() has started would
    // be lost, a posted call is delivered once the event loop runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

int app_start()
{
    const std::string config = config_file();

    const int port = get_value("KeloSeal", "Port", 8087, config.c_str());
    get_logger()->info("app_start Port :{}", port);
    const auto listen_port = static_cast<std::uint16_t>(port);
    // Who may call: every interface and every web page unless the bank's
    // settings narrow them.
    const std::string address = get_value("KeloSeal", "ListenAddress", "0.0.0.0", config.c_str());
    const std::string allow_origin = get_value("KeloSeal", "AllowOrigin", any_origin, config.c_str());
    boost::system::error_code address_ec;
    const auto listen_address = boost::asio::ip::make_address(address, address_ec);
    if (address_ec) get_logger()->error("ListenAddress {} unusable: {}", loggable(address), address_ec.message());

    boost::asio::io_context ioc{2};

    int argc = 0;
    QApplication app(argc, nullptr);
    QApplication::setWindowIcon(QIcon(":/res/seal.ico"));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QApplication::setQuitOnLastWindowClosed(false);

    // Its constructor starts the hub's action runner; it answers every
    // request without the operator once the application is about to quit.
    gui::MainWidget hub;
    // Its constructor starts the service's worker thread; the service ends
    // with its last owner (the request handler and the hub's windows).
    auto service = std::make_shared<seal_service>(hub);
    tal_seal_service handler{service};
    hub.set_seal_service(service);
    // Declared after the handler so that its running dispatches end before
    // the handler goes.
    dispatch_pool pool{dispatch_threads};

    // An unusable address leaves the local API closed rather than open on
    // more interfaces than the bank asked for.
    std::shared_ptr<listener<tal_seal_service>> server;
    if (!address_ec) {
        server = std::make_shared<listener<tal_seal_service>>(
            ioc, boost::asio::ip::tcp::endpoint{listen_address, listen_port}, handler, pool, allow_origin);
        server->run();
    }

    boost::asio::signal_set stop_signals(ioc);
    for (int number : {SIGINT, SIGTERM}) {
        boost::system::error_code ec;
        stop_signals.add(number, ec);
        if (ec) {
            report_failure(ec, "add");
            std::cerr << "kelo_tal: cannot wait for signal " << number << ": " << ec.message()
                      << std::endl;
            return 1;
        }
    }
    stop_signals.async_wait(on_stop_signal);
    // main held the stop signals back until the wait exists; one that came
    // during start-up is delivered now and stops the program in order.
    const sigset_t stop_set = stop_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &stop_set, nullptr);

    get_logger()->info("server running ......");

    std::vector<std::thread> threads;
    threads.reserve(2);
    for (int i = 0; i < 2; ++i) threads.emplace_back([&ioc] { run_io_context(ioc); });

    QApplication::exec();

    get_logger()->info("app stop ......");
    // A request or the sealing process may be in a back-end call: end it now
    // rather than at its two-minute time-out.
    abort_backend_transfers();
    // Likewise a window action, a job, a request or the sealing process
    // waiting on a silent machine: its exchange ends now, not after its
    // time-outs, and the threads joined below end in time.
    service->machine().end_machine_waits();
    // No connection is accepted from here on.
    server.reset();
    ioc.stop();
    for (auto& t : threads) t.join();
    get_logger()->info("server stop ......");
    // The hub's background jobs use the service: end them, then take the
    // service back from the hub and its windows, so that the service ends
    // with the request handler while the hub it talks to is still whole.
    hub.end_background_jobs();
    hub.set_seal_service(nullptr);
    // Each step of the stop logs its end, so that a stop that hangs names
    // the step it hangs in: then the pool, the handler and the service go
    // ("service stop ......"), the hub and the application, and main logs
    // "app exit ......" once all of them have.
    get_logger()->info("hub stop ......");
    return 0;
}

}  // namespace kelo
