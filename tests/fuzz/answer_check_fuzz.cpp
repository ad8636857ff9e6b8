// Answers of the machine: the check of one answer frame, and the protocol
// session reading the fields of the answers it accepts (handshake, blocks,
// status, flags, word, RFID tags).
//
// Input: a sequence of answers, each one length byte and that many bytes
// (cut short at the end of the input). The first one is checked on its
// own, then every answer is handed in turn to the session's commands; when
// they run out the link reports a time-out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "dev/frame.h"
#include "dev/protocol_session.h"
#include "dev/seal_dev.h"
#include "fuzz_support.h"

namespace {

using namespace kelo::dev;

// A link that answers each request with the next answer of the input.
class scripted_link final : public seal_dev_base {
public:
    explicit scripted_link(std::vector<std::vector<std::uint8_t>> answers) : answers_(std::move(answers)) {}

    std::error_code set_timeout(int) override { return {}; }
    std::error_code open(const std::string&) override { return {}; }
    bool is_open() const override { return true; }
    std::error_code close() override { return {}; }
    std::size_t write_read(const std::uint8_t*, std::size_t, std::uint8_t* answer, std::size_t capacity,
                           std::error_code& ec) override
    {
        if (next_ >= answers_.size()) {
            ec = std::make_error_code(std::errc::timed_out);
            return 0;
        }
        const auto& a = answers_[next_++];
        const std::size_t n = a.size() < capacity ? a.size() : capacity;
        if (n) std::memcpy(answer, a.data(), n);
        return n;
    }
    std::error_code do_open(const std::string&) override { return {}; }
    std::error_code discard_input() override { return {}; }
    std::size_t write(const std::uint8_t*, std::size_t size, std::error_code&) override { return size; }
    std::size_t read(std::uint8_t*, std::size_t, std::error_code& ec) override
    {
        ec = std::make_error_code(std::errc::timed_out);
        return 0;
    }

private:
    std::vector<std::vector<std::uint8_t>> answers_;
    std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelo::fuzz::init_logger_once();
    std::vector<std::vector<std::uint8_t>> answers;
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = data[at++];
        const std::size_t take = n < size - at ? n : size - at;
        answers.emplace_back(data + at, data + at + take);
        at += take;
    }
    if (answers.empty()) return 0;

    response_buffer one;
    one.clear();
    if (!answers[0].empty()) std::memcpy(one.bytes.data(), answers[0].data(), answers[0].size());
    one.count = answers[0].size();
    std::error_code ec = one.check();
    if (!ec) {
        volatile std::size_t sink = one.data_size() + one.status();
        (void)sink;
    }

    protocol_session session(std::make_unique<scripted_link>(std::move(answers)));
    session.set_machine_key(0x01234567u, 0x89ABCDEFu);
    std::uint8_t block[256];
    std::uint8_t status = 0, flags = 0;
    std::uint16_t word = 0;
    std::vector<std::uint64_t> tags;
    // Each step runs whether the one before failed or not.
    (void)session.ensure_session();
    (void)session.read_block(block, 4096, 32);
    (void)session.read_status(status);
    (void)session.read_flags(flags);
    (void)session.read_word(word);
    (void)session.read_rfid(tags);
    (void)session.read_memory(block, 4080, 48);
    (void)session.select_seal(1, 90);
    return 0;
}
