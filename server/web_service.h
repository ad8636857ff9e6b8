#pragma once
// The SOAP web service: a second entry for business applications on TCP port
// 8989 (a test runs it on a port of its own). Its one operation WSMAIN lists the pictures of one use of a seal; an
// HTTP GET of "/sealwebservice?wsdl" hands out "SealWebService.wsdl" from the
// executable's directory.
//
// Threads: run() starts three threads that this object owns; stop() ends
// and joins them. The accept thread (accept_loop) accepts connections on the
// master context and queues one context per connection on one of two serve
// lines: loopback's, so that the counter PC's own application never waits
// behind another host, and the other hosts'. Each line's serve thread
// (serve_loop) takes its connections one at a time, in the order of
// acceptance, and serves the connection's one request, so WSMAIN and
// http_get run on the serve threads. The connections waiting or served are
// bounded by soap_shares (see peer_share.h), counted in places_ under
// places_mutex_ by the accept thread, the serve threads and stop(). run()
// and stop() are called by the owner's thread, never concurrently.
// provider_mutex_ guards provider_; serving_mutex_ guards each line's
// serving_socket, the connection being served, which stop() shuts down so
// that a silent client cannot hold a serve thread.
#include <atomic>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <concurrentqueue/blockingconcurrentqueue.h>

#include "app/refusal_summary.h"
#include "server/peer_share.h"

struct soap;

namespace kelo {

class seal_service;

class web_service {
public:
    static constexpr int default_port = 8989;

    explicit web_service(int port = default_port);
    // Stops the threads when the owner has not.
    ~web_service();
    web_service(const web_service&) = delete;
    web_service& operator=(const web_service&) = delete;

    // The TCP port it listens on while it runs.
    int port() const { return port_; }

    // Binds its port on all interfaces and starts the threads; returns at
    // once. A failed bind logs "web service bind 8989 error." (with its
    // port) and starts nothing.
    void run();
    // Ends both threads and closes the listening socket and every queued
    // connection; returns promptly even while a client holds a connection
    // open without sending. run() may be called again afterwards.
    void stop();

    // The seal service that WSMAIN asks; without one every well-formed
    // request is answered "400".
    void set_provider(std::shared_ptr<seal_service> service);

    // The operation: reads WSXML, answers with the reply document in
    // WSMAINReturn (problems are statuses, never faults). `host` is the
    // address under which the client reached this service, used in the
    // links of a "100" answer. Always returns SOAP_OK.
    static int WSMAIN(const std::string& WSXML, std::string& WSMAINReturn, const std::string& host);
    // The runtime's HTTP GET callback of every served context.
    static int http_get(struct soap* ctx);

private:
    struct serve_line;
    void accept_loop();
    void serve_loop(serve_line& line);
    // Ends a queued or served connection context.
    static void release(struct soap* ctx);
    void give_back_place(const peer_id& peer);
    std::shared_ptr<seal_service> current_provider();

    struct pending_connection {
        struct soap* ctx = nullptr;
        peer_id peer;
    };
    struct serve_line {
        // The lock-free queue with its counting semaphore; a null context is
        // the stop marker.
        moodycamel::BlockingConcurrentQueue<pending_connection> pending;
        int serving_socket = -1;
    };
    // Loopback's line, then the other hosts'.
    std::array<serve_line, 2> lines_;
    const int port_;
    struct soap* soap_ = nullptr;  // master context, holds the listening socket
    std::vector<std::thread> threads_;
    std::atomic<int> running_{0};
    std::mutex provider_mutex_;
    std::shared_ptr<seal_service> provider_;
    std::mutex serving_mutex_;
    refusal_summary refusals_;  // connections closed at once, requests that failed
    std::mutex places_mutex_;
    peer_shares places_{soap_shares};
};

}  // namespace kelo
