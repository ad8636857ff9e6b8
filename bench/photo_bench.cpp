// One document photograph as the seal service makes it: a 3840x2880 frame
// taken through the camera with its crop margins, scaled by "JpegZoom" 50 %
// and JPEG-encoded at "JpegQuality" 80; beside plain OpenCV cutting, scaling
// and encoding the same frame. The capture hands out the frame without a
// copy, so the difference is what the camera path adds.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include "app/logger.h"
#include "dev/camera.h"

namespace {

constexpr int frame_width = 3840;
constexpr int frame_height = 2880;
constexpr int jpeg_zoom = 50;
constexpr int jpeg_quality = 80;
constexpr int margin_left = 120, margin_top = 80, margin_right = 100, margin_bottom = 60;

// A document-like picture: paper, printed lines and a frame, so that the
// encoder sees edges as in a real photograph.
const cv::Mat& document_frame()
{
    static const cv::Mat frame = [] {
        cv::Mat m(frame_height, frame_width, CV_8UC3, cv::Scalar(232, 236, 240));
        cv::rectangle(m, {200, 200}, {frame_width - 200, frame_height - 200}, {40, 40, 40}, 6);
        for (int y = 400; y < frame_height - 300; y += 90)
            cv::putText(m, "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz", {300, y},
                        cv::FONT_HERSHEY_SIMPLEX, 2.0, {30, 30, 30}, 3);
        cv::circle(m, {frame_width - 900, frame_height - 800}, 400, {30, 30, 200}, 12);
        return m;
    }();
    return frame;
}

class still_capture : public cv::VideoCapture {
public:
    bool isOpened() const override { return true; }
    bool read(cv::OutputArray image) override
    {
        image.assign(document_frame());
        return true;
    }
    bool set(int, double) override { return true; }
};

void scale_and_encode(const cv::Mat& frame, std::vector<unsigned char>& jpeg)
{
    cv::Mat scaled;
    const double f = jpeg_zoom / 100.0;
    cv::resize(frame, scaled, cv::Size(), f, f);
    cv::imencode(".jpg", scaled, jpeg, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality});
}

void photograph_ours(benchmark::State& state)
{
    kelo::camera::set_capture_opener([](const std::string&) { return std::make_unique<still_capture>(); });
    auto cam = std::make_shared<kelo::camera::general_camera>();
    cam->set_device("/dev/video-bench", frame_width, frame_height, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    cam->set_crop_margins(margin_left, margin_top, margin_right, margin_bottom);
    if (cam->open()) {
        state.SkipWithError("camera did not open");
        return;
    }
    std::vector<unsigned char> jpeg;
    for (auto _ : state) {
        cv::Mat frame;
        cam->query_frame(frame, kelo::camera::query_crop);
        scale_and_encode(frame, jpeg);
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
    cam->close();
    kelo::camera::set_capture_opener({});
}
BENCHMARK(photograph_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void photograph_plain_opencv(benchmark::State& state)
{
    const cv::Mat& frame = document_frame();
    const cv::Rect cut(margin_left, margin_top, frame_width - margin_left - margin_right,
                       frame_height - margin_top - margin_bottom);
    std::vector<unsigned char> jpeg;
    for (auto _ : state) {
        scale_and_encode(frame(cut), jpeg);
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(photograph_plain_opencv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kelo_photo_bench_" + std::to_string(::getpid()));
    kelo::init_logger("seal", (dir / "seal_log.txt").string());
    kelo::get_logger()->set_level(spdlog::level::trace);
    document_frame();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    spdlog::shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
