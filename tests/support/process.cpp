#include "support/process.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelo::test {

child_process::child_process(const std::string& program, const std::vector<std::string>& env,
                             const std::string& stdout_file, const std::string& stderr_file)
{
    // Build the environment before forking: nothing but async-signal-safe
    // calls happen in the child.
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    for (const auto& entry : env) {
        auto eq = entry.find('=');
        std::string name = entry.substr(0, eq);
        for (auto it = vars.begin(); it != vars.end();)
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? vars.erase(it) : it + 1;
        if (eq != std::string::npos) vars.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};

    int out = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) throw std::runtime_error("cannot create the output files");

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::execve(prog.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

child_process::~child_process()
{
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

void child_process::signal(int number) const
{
    ::kill(pid_, number);
}

std::optional<int> child_process::wait(std::chrono::milliseconds limit)
{
    if (status_) return status_;
    wait_until(
        [this] {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
            return status_.has_value();
        },
        limit);
    return status_;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// The first port the kernel hands out to port-0 binds and outgoing
// connections; ports below it are only ever taken by name.
int first_ephemeral_port()
{
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    return low;
}

bool bindable(std::uint32_t address, std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::uint16_t free_port()
{
    // A port from the ephemeral range can be taken between this choice and
    // the program's own bind, by any client socket of a test running beside
    // it. Below that range nothing takes a port unasked, so a random one
    // that binds on every interface now is still free when the program asks.
    thread_local std::mt19937 pick(std::random_device{}());
    const int high = first_ephemeral_port();
    const int low = high > 12000 ? 10000 : 1024;
    std::uniform_int_distribution<int> in_range(low, high - 1);
    for (;;) {
        const auto port = static_cast<std::uint16_t>(in_range(pick));
        if (bindable(INADDR_ANY, port) && bindable(INADDR_LOOPBACK, port)) return port;
    }
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace kelo::test
