// Per-frame cost of the machine protocol's frames and of the position
// conversion, each beside a baseline that does the bare arithmetic on the
// same bytes: the ratio shows what building, scrambling, checking and the
// range checks of the conversion add.
//
// The program logs at trace level, so every frame is also dumped to the log
// file; --log=trace measures that, the default (info) measures the frames
// alone.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "app/logger.h"
#include "dev/frame.h"
#include "dev/machine_command.h"
#include "service/machine_param.h"

namespace {

using namespace kelo;

const dev::tea::session_key key{0x12345678u, 0x9ABCDEF0u};

// A block read of 32 bytes at 4096: the commonest request while loading.
const std::uint8_t read_payload[5] = {0x00, 0x10, 0x00, 0x00, 32};

// A valid answer carrying 32 data bytes.
dev::response_buffer make_answer()
{
    dev::response_buffer a;
    a.clear();
    const std::size_t data = 32;
    const std::size_t len = dev::answer_overhead + data - 2;
    a.bytes[0] = dev::frame_start;
    a.bytes[1] = static_cast<std::uint8_t>(len);
    a.bytes[2] = 0x42;
    for (std::size_t i = 0; i < data; ++i) a.bytes[dev::answer_data_offset + i] = static_cast<std::uint8_t>(i * 7);
    std::uint8_t x = 0, sum = 0;
    for (std::size_t i = 1; i + 2 <= len; ++i) {
        x ^= a.bytes[i];
        sum = static_cast<std::uint8_t>(sum + a.bytes[i]);
    }
    a.bytes[len - 1] = x;
    a.bytes[len] = sum;
    a.bytes[len + 1] = dev::frame_end;
    a.count = len + 2;
    return a;
}

void request_build_scramble_check(benchmark::State& state)
{
    dev::request_frame frame;
    const auto& cmd = dev::commands::read_block;
    for (auto _ : state) {
        frame.build(cmd.frame_class, cmd.type, read_payload, cmd.payload_size);
        dev::scramble_header(key, frame.bytes.data());
        frame.set_check_bytes();
        benchmark::DoNotOptimize(frame.bytes.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(request_build_scramble_check);

// Baseline: copy the same 23 bytes into the frame area and compute XOR and
// sum over them.
void request_baseline(benchmark::State& state)
{
    dev::request_frame frame;
    const std::size_t size = dev::request_overhead + sizeof read_payload;
    std::uint8_t source[64] = {dev::frame_start, static_cast<std::uint8_t>(size - 2), 1, 0x42};
    std::memcpy(source + dev::request_header_size, read_payload, sizeof read_payload);
    for (auto _ : state) {
        std::memcpy(frame.bytes.data(), source, size);
        std::uint8_t x = 0, sum = 0;
        for (std::size_t i = 1; i + 3 <= size; ++i) {
            x ^= frame.bytes[i];
            sum = static_cast<std::uint8_t>(sum + frame.bytes[i]);
        }
        frame.bytes[size - 3] = x;
        frame.bytes[size - 2] = sum;
        benchmark::DoNotOptimize(frame.bytes.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(request_baseline);

void answer_check(benchmark::State& state)
{
    const dev::response_buffer answer = make_answer();
    for (auto _ : state) {
        std::error_code ec = answer.check();
        benchmark::DoNotOptimize(ec);
    }
}
BENCHMARK(answer_check);

// Baseline: XOR and sum over the same answer.
void answer_baseline(benchmark::State& state)
{
    const dev::response_buffer answer = make_answer();
    const std::size_t len = answer.bytes[1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(answer.bytes.data());
        std::uint8_t x = 0, sum = 0;
        for (std::size_t i = 1; i + 2 <= len; ++i) {
            x ^= answer.bytes[i];
            sum = static_cast<std::uint8_t>(sum + answer.bytes[i]);
        }
        bool ok = answer.bytes[len - 1] == x && answer.bytes[len] == sum;
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(answer_baseline);

machine_param_block conversion_params()
{
    machine_param_block p;
    for (int i = 0; i < conv_entry_count; ++i) {
        coord_conv_entry e;
        e.e = {1.25f, 0.01f, 1.25f, -0.01f, 100.0f + i, 200.0f + i, 0.0f, 0.0f};
        p.set_conv_entry(i, e);
    }
    p.set_margins({12, 14, 10, 8});
    return p;
}

void conversion(benchmark::State& state)
{
    const machine_param_block params = conversion_params();
    int x = 0;
    for (auto _ : state) {
        machine_position out;
        std::error_code ec = convert_position(params, 6, 1 + x % 6, 1000 + x % 512, 800, 90 * (x % 4), out);
        benchmark::DoNotOptimize(ec);
        benchmark::DoNotOptimize(out);
        ++x;
    }
}
BENCHMARK(conversion);

// Baseline: the affine map alone on floats already at hand.
void conversion_baseline(benchmark::State& state)
{
    const float e[6] = {1.25f, 0.01f, 1.25f, -0.01f, 100.0f, 200.0f};
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(e);
        const float t = static_cast<float>(1000 + x % 512 + 12);
        const float u = static_cast<float>(800 + 14);
        machine_position out;
        out.x = static_cast<std::uint16_t>(static_cast<int>((e[0] * t + e[1] * u) + e[4]));
        out.y = static_cast<std::uint16_t>(static_cast<int>((e[2] * u + e[3] * t) + e[5]));
        benchmark::DoNotOptimize(out);
        ++x;
    }
}
BENCHMARK(conversion_baseline);

}  // namespace

int main(int argc, char** argv)
{
    // Our own flag first: --log=trace logs every frame as the program does.
    bool trace = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--log=trace")
            trace = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kelo_frame_bench_" + std::to_string(::getpid()));
    kelo::init_logger("seal", (dir / "seal_log.txt").string());
    kelo::get_logger()->set_level(trace ? spdlog::level::trace : spdlog::level::info);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    spdlog::shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
