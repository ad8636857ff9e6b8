#pragma once
// The local API's listener on 127.0.0.1 (or the address given) with a port
// the system chooses, two
// server threads and a dispatch pool, as the program runs them, over any
// request handler the test gives; `limits` lets a test shorten the
// connections' deadline.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/dispatch_pool.h"
#include "server/listener.h"

namespace kelo::test {

template <class Handler>
class test_server {
public:
    explicit test_server(Handler& handler, std::string allow_origin = any_origin, const char* address = "127.0.0.1",
                         session_limits limits = {})
        : listener_(std::make_shared<listener<Handler>>(
              ioc_, boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address(address), 0}, handler, pool_,
              std::move(allow_origin), limits))
    {
        listener_->run();
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    // Stops like the program: the listener's accepts first, then the
    // context, the threads, the pool (running dispatches end) and last the
    // context's sessions. The handler must let blocked dispatches go before.
    ~test_server()
    {
        listener_.reset();
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }
    test_server(const test_server&) = delete;
    test_server& operator=(const test_server&) = delete;

    std::uint16_t port() const { return listener_->local_endpoint().port(); }
    // The server threads' context, where the sessions run.
    boost::asio::io_context& context() { return ioc_; }

private:
    boost::asio::io_context ioc_{2};
    dispatch_pool pool_{dispatch_threads};
    std::shared_ptr<listener<Handler>> listener_;
    std::vector<std::thread> threads_;
};

}  // namespace kelo::test
