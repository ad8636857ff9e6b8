/*
 * Starts curl through posix_spawnp with fixed options ahead of the caller's arguments and its
 * standard output led into a pipe, reads the pipe until curl is done, then waits for curl and
 * returns its output and exit status.
 */
#include "server/support/run_curl.h"

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelo::test {

curl_result run_curl(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"curl", "--silent", "--show-error", "--max-time", "60", "--noproxy", "*"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    curl_result result;
    int out[2];
    // When no pipe or no process can be had, status stays -1 and out empty.
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return result;
    }
    char buffer[4096];
    // End of file comes only once every write end is shut, so the parent closes its own copy
    // first.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Curl ended by a signal reports -1, like one that never ran.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace kelo::test
