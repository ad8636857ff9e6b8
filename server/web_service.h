#pragma once
// The SOAP web service: a second entry for business applications on TCP port
// 8989. Its one operation WSMAIN lists the pictures of one use of a seal; an
// HTTP GET of "/sealwebservice?wsdl" hands out "SealWebService.wsdl" from the
// executable's directory.
//
// Threads: run() starts two threads that this object owns; stop() ends and
// joins them. The accept thread (accept_loop) accepts connections on the
// master context and queues one context per connection in pending_; the
// serve thread (serve_loop) takes them one at a time, in the order of
// acceptance, and serves the connection's one request, so WSMAIN and
// http_get run on the serve thread. pending_ and pending_count_ (which
// bounds the queue) are shared by those two threads and stop().
// run() and stop() are called by the owner's thread, never concurrently.
// provider_mutex_ guards provider_; serving_mutex_ guards serving_socket_,
// the connection being served, which stop() shuts down so that a silent
// client cannot hold the serve thread.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <concurrentqueue/blockingconcurrentqueue.h>

#include "app/refusal_summary.h"

struct soap;

namespace kelo {

class seal_service;

class web_service {
public:
    static constexpr int port = 8989;

    web_service();
    // Stops the threads when the owner has not.
    ~web_service();
    web_service(const web_service&) = delete;
    web_service& operator=(const web_service&) = delete;

    // Binds port 8989 on all interfaces and starts the threads; returns at
    // once. A failed bind logs "web service bind 8989 error." and starts
    // nothing.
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
    void accept_loop();
    void serve_loop();
    // Ends a queued or served connection context.
    static void release(struct soap* ctx);
    // A place among the connections of `peer`; false when its share is taken.
    bool take_peer_place(const boost::asio::ip::address& peer);
    void give_back_peer_place(const boost::asio::ip::address& peer);
    std::shared_ptr<seal_service> current_provider();

    struct pending_connection {
        struct soap* ctx = nullptr;
        boost::asio::ip::address peer;
    };
    // The lock-free queue with its counting semaphore; a null context is the
    // stop marker.
    moodycamel::BlockingConcurrentQueue<pending_connection> pending_;
    std::atomic<int> pending_count_{0};
    struct soap* soap_ = nullptr;  // master context, holds the listening socket
    std::vector<std::thread> threads_;
    std::atomic<int> running_{0};
    std::mutex provider_mutex_;
    std::shared_ptr<seal_service> provider_;
    std::mutex serving_mutex_;
    int serving_socket_ = -1;
    refusal_summary refusals_;  // connections closed at once, requests that failed
    std::mutex by_peer_mutex_;
    std::map<boost::asio::ip::address, int> pending_by_peer_;
};

}  // namespace kelo
