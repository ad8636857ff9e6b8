/*
 * Makes a short-lived self-signed certificate and private key for tests by running the openssl
 * command-line tool as a child process and waiting for it to finish.
 */
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "fake_backend/fake_backend.h"

extern char** environ;

namespace kelo::test {

tls_files make_test_certificate(const std::string& file_stem, const std::string& subject_alt_name)
{
    // Both files are named from the stem, "x" giving "x.crt" and "x.key", and openssl writes them
    // there.
    tls_files files{file_stem + ".crt", file_stem + ".key"};
    std::vector<std::string> args = {
        "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-keyout", files.private_key, "-out", files.certificate, "-days", "2",
        "-subj", "/CN=kelo fake back-end", "-addext", "subjectAltName=" + subject_alt_name,
    };
    std::vector<char*> argv;
    // posix_spawnp takes non-const char pointers, so these point into args, which must outlive the
    // spawn; the final null entry ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // openssl's chatter stays out of the test output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run openssl");
    int status = 0;
    // A failed start, a death by signal or a nonzero exit all throw, so a returned tls_files means
    // openssl reported success.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl could not make the certificate " + files.certificate);
    return files;
}

}  // namespace kelo::test
