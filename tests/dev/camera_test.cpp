// Cameras fed from generated image sequences: frame queries with warm-up,
// crop and time limit, opening, closing, and segmented recording.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/error_category.h"
#include "camera_source.h"
#include "dev/camera.h"
#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace kelo::camera {
namespace {

using namespace std::chrono_literals;
using kelo::test::frame_number;

// The requested format for every camera made here; the opening test expects it passed on as
// CAP_PROP_FOURCC before width and height.
const int mjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');

// A fresh directory for frames or videos, removed with its contents.
class temp_dir {
public:
    temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelo-camera-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern holds the created
        // path on success.
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("no temporary directory");
        }
        path_ = pattern;
    }
    ~temp_dir()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::shared_ptr<general_camera> make_camera(int width, int height)
{
    auto cam = std::make_shared<general_camera>();
    // The node name only reaches openers that look at it; sequence_opener ignores it, so no device
    // is touched.
    cam->set_device("/dev/video9", width, height, mjpg);
    return cam;
}

// ---------------------------------------------------------------- queries

struct query_case {
    const char* name;
    unsigned flags;
    unsigned margins[4];  // left, top, right, bottom
    int reads;
    int frame;  // painted number of the frame handed out; -1: empty frame
    int width;
    int height;
    int first_x;  // source column and row of the first pixel handed out
    int first_y;
};

// For crop, margins 10, 20, 30, 40 on a 400 by 300 frame leave 400 - 10 - 30 = 360 columns and 300
// - 20 - 40 = 240 rows, and the first pixel comes from column 10, row 20. With warm-up, eight
// frames are read and the eighth, painted 7, is handed out. Margins of 200 left and right, or 1500
// at the top, leave no pixels and give an empty frame.
const query_case query_cases[] = {
    {"plain", 0, {0, 0, 0, 0}, 1, 0, 400, 300, 0, 0},
    {"warm_up", query_warm_up, {0, 0, 0, 0}, 8, 7, 400, 300, 0, 0},
    {"crop_without_margins", query_crop, {0, 0, 0, 0}, 1, 0, 400, 300, 0, 0},
    {"crop", query_crop, {10, 20, 30, 40}, 1, 0, 360, 240, 10, 20},
    {"warm_up_and_crop", query_warm_up | query_crop, {10, 20, 30, 40}, 8, 7, 360, 240, 10, 20},
    {"margins_without_crop_flag", 0, {10, 20, 30, 40}, 1, 0, 400, 300, 0, 0},
    {"margins_as_wide_as_frame", query_crop, {200, 0, 200, 0}, 1, -1, 0, 0, 0, 0},
    {"margins_beyond_frame", query_crop, {0, 1500, 0, 0}, 1, -1, 0, 0, 0, 0},
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const query_case& c, std::ostream* out)
{
    *out << c.name;
}

class CameraQuery : public ::testing::TestWithParam<query_case> {
protected:
    // Members are built in this order and destroyed in reverse: the directory exists before the
    // sequence is written into it, and the camera goes before the opener and the frames it plays.
    temp_dir dir;
    test::scoped_opener opener{test::sequence_opener(test::write_frame_sequence(dir.path(), 12, 400, 300))};
    std::shared_ptr<general_camera> cam = make_camera(400, 300);
};

TEST_P(CameraQuery, HandsOutTheExpectedFrame)
{
    const query_case& c = GetParam();
    // open returns an error_code, so false means the open succeeded.
    ASSERT_FALSE(cam->open());
    cam->set_crop_margins(c.margins[0], c.margins[1], c.margins[2], c.margins[3]);
    test::log_capture log;

    cv::Mat frame;
    EXPECT_FALSE(cam->query_frame(frame, c.flags));

    // A frame was read in every case; an empty result comes from the crop.
    EXPECT_EQ(log.count(fmt::format("query_frame......{} false", c.reads)), 1);
    if (c.frame < 0) {
        EXPECT_TRUE(frame.empty());
        return;
    }
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame_number(frame), c.frame);
    EXPECT_EQ(frame.cols, c.width);
    EXPECT_EQ(frame.rows, c.height);
    // The green and red of the first pixel give its source column and row, which shows where the
    // crop began.
    const cv::Vec3b first = frame.at<cv::Vec3b>(0, 0);
    EXPECT_EQ(first[1], c.first_x);
    EXPECT_EQ(first[2], c.first_y);
}

INSTANTIATE_TEST_SUITE_P(Flags, CameraQuery, ::testing::ValuesIn(query_cases),
                         kelo::test::case_name());

TEST_F(CameraQuery, MarginsAboveTheLimitChangeNothing)
{
    ASSERT_FALSE(cam->open());
    cam->set_crop_margins(10, 20, 30, 40);
    // Values above 1500 are refused without touching the margins already set, so the frame below
    // is still 360 by 240.
    cam->set_crop_margins(1501, 0, 0, 0);
    cam->set_crop_margins(0, 0, 0, 1501);
    cv::Mat frame;
    cam->query_frame(frame, query_crop);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame.size(), cv::Size(360, 240));

    // 1500 on every side is taken (and then leaves nothing of this frame).
    cam->set_crop_margins(1500, 1500, 1500, 1500);
    cam->query_frame(frame, query_crop);
    EXPECT_TRUE(frame.empty());
}

TEST(CameraTimeLimit, ExhaustedSourceGivesUpAfterEightSecondsWithoutSpinning)
{
    temp_dir dir;
    test::scoped_opener opener{test::sequence_opener(test::write_frame_sequence(dir.path(), 3, 64, 48))};
    auto cam = make_camera(64, 48);
    ASSERT_FALSE(cam->open());
    test::log_capture log;

    cv::Mat frame;
    const auto start = std::chrono::steady_clock::now();
    // A warm-up needs eight reads but the sequence holds only three, so the query can only end on
    // its time limit.
    EXPECT_FALSE(cam->query_frame(frame, query_warm_up));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_TRUE(frame.empty());

    ASSERT_EQ(log.lines().size(), 1u);
    std::smatch match;
    const std::string line = log.lines()[0];
    // The captured number is how many reads the query made before giving up.
    ASSERT_TRUE(std::regex_search(line, match, std::regex(R"(query_frame\.\.\.\.\.\.(\d+) true)"))) << line;
    // Failed reads pause between tries: a few hundred at most, not millions.
    EXPECT_GT(std::stoi(match[1]), 3);
    EXPECT_LT(std::stoi(match[1]), 1000);
}

TEST(CameraOpen, NodeThatDoesNotOpenGivesCameraOpenError)
{
    // An opener that returns an empty pointer makes every open fail.
    test::scoped_opener opener{[](const std::string&) { return std::unique_ptr<cv::VideoCapture>(); }};
    auto cam = make_camera(64, 48);
    const std::error_code ec = cam->open();
    EXPECT_EQ(ec, seal_error(-40));
    EXPECT_EQ(ec.message(), "camera_open_error.");
    EXPECT_FALSE(cam->is_opened());

    cv::Mat frame;
    // Querying a camera whose open failed still leaves the frame empty, and close is called on it
    // afterwards.
    cam->query_frame(frame, query_warm_up | query_crop);
    EXPECT_TRUE(frame.empty());
    cam->close();
}

TEST(CameraOpen, OpensTheConfiguredNodeWithFormatAndSize)
{
    test::capture_log captures;
    // The fake capture yields 640 by 480 whatever size is requested, so only the recorded set
    // calls show what the camera asked for.
    test::scoped_opener opener{test::logging_opener(captures, 640, 480)};
    auto cam = std::make_shared<general_camera>();
    cam->set_device("/dev/video4", 1280, 720, mjpg);
    ASSERT_FALSE(cam->open());
    EXPECT_TRUE(cam->is_opened());
    ASSERT_EQ(captures.nodes, std::vector<std::string>{"/dev/video4"});
    // The format goes first, then width, then height, each exactly once.
    const std::vector<std::pair<int, double>> expected = {
        {cv::CAP_PROP_FOURCC, mjpg}, {cv::CAP_PROP_FRAME_WIDTH, 1280}, {cv::CAP_PROP_FRAME_HEIGHT, 720}};
    EXPECT_EQ(captures.settings, expected);
    cam->close();
    EXPECT_FALSE(cam->is_opened());
}

TEST(CameraOpen, OpeningAgainReplacesTheCaptureAndKeepsRecording)
{
    temp_dir frames;
    temp_dir videos;
    test::scoped_opener opener{test::sequence_opener(test::write_frame_sequence(frames.path(), 300, 64, 48))};
    auto cam = make_camera(64, 48);
    cam->set_record_params(100, 50);
    ASSERT_FALSE(cam->open());
    test::log_capture log;
    cam->start_record(videos.path() + "/again.avi");
    ASSERT_FALSE(cam->open());
    // The recording thread did not take the reopening for a close.
    const int steps = log.count("query_frame......");
    // Three more reads after the reopening, within 30 seconds, show that the thread kept going on
    // the new capture.
    ASSERT_TRUE(test::wait_until([&] { return log.count("query_frame......") >= steps + 3; }, 30s));
    cam->close();
    EXPECT_FALSE(cam->is_opened());
}

// -------------------------------------------------------------- recording

struct segment_facts {
    int frames = 0;
    int fourcc = 0;
    double fps = 0;
    cv::Size size;
};

// Reads a written segment back with the FFmpeg backend; a file that does not open gives all-zero
// facts, and size is that of the last frame read.
segment_facts read_segment(const std::string& path)
{
    segment_facts facts;
    cv::VideoCapture in(path, cv::CAP_FFMPEG);
    if (!in.isOpened()) {
        return facts;
    }
    facts.fourcc = static_cast<int>(in.get(cv::CAP_PROP_FOURCC));
    facts.fps = in.get(cv::CAP_PROP_FPS);
    cv::Mat frame;
    while (in.read(frame)) {
        facts.size = frame.size();
        ++facts.frames;
    }
    return facts;
}

// Segment numbers of "{stem}_{n}.avi" files in the directory.
std::vector<int> segment_numbers(const std::string& dir, const std::string& stem)
{
    std::vector<int> numbers;
    // regex_match must cover the whole name, so rec_12.avi gives 12 while rec.avi itself never
    // matches.
    const std::regex name(stem + R"(_(\d+)\.avi)");
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::smatch match;
        const std::string file = entry.path().filename().string();
        if (std::regex_match(file, match, name)) {
            numbers.push_back(std::stoi(match[1]));
        }
    }
    // Sorted so that callers can check for an unbroken run 1, 2, 3 and so on.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Maps each .avi file name to its bytes, so comparing two snapshots shows any file that was added,
// removed or rewritten.
std::map<std::string, std::string> file_contents(const std::string& dir)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".avi") {
            contents[entry.path().filename().string()] = test::read_file(entry.path().string());
        }
    }
    return contents;
}

class CameraRecording : public ::testing::Test {
protected:
    static constexpr int width = 64;
    static constexpr int height = 48;

    // Held by pointer so that use_source can swap in a new sequence and opener during a test;
    // videos stays for the whole test.
    std::unique_ptr<temp_dir> frames;
    temp_dir videos;
    std::unique_ptr<test::scoped_opener> opener;
    test::log_capture log;

    void SetUp() override { use_source(700); }

    // Feeds new cameras from a fresh sequence of `frame_count` frames.
    void use_source(int frame_count)
    {
        // The old opener must be gone before the new one is made: a new scoped_opener saves
        // whatever is in force, and an old one ending after it would restore its own predecessor
        // over the new opener.
        opener.reset();
        frames = std::make_unique<temp_dir>();
        opener = std::make_unique<test::scoped_opener>(
            test::sequence_opener(test::write_frame_sequence(frames->path(), frame_count, width, height)));
    }

    // Each query logs one query_frame line, so the count measures the progress of the recording
    // thread.
    int steps() const { return log.count("query_frame......"); }

    bool wait_for_steps(int count)
    {
        return test::wait_until([&] { return steps() >= count; }, 60s);
    }

    // Stops the recording and waits until the thread has let go of it: at
    // most the step under way finishes after the stop.
    void stop_and_settle(general_camera& cam)
    {
        cam.stop_record();
        const int at_stop = steps();
        std::this_thread::sleep_for(1500ms);
        EXPECT_LE(steps(), at_stop + 1);
    }

    std::string target(const char* name) const { return videos.path() + "/" + name; }
};

struct record_params_case {
    const char* name;
    int frames_per_segment;
    int fps;
    int expected_per_segment;
    int expected_fps;
};

void PrintTo(const record_params_case& c, std::ostream* out)
{
    *out << c.name;
}

class CameraRecordingParams : public CameraRecording,
                              public ::testing::WithParamInterface<record_params_case> {};

TEST_P(CameraRecordingParams, WritesNumberedSegmentsOfTheConfiguredLength)
{
    const record_params_case& c = GetParam();
    auto cam = make_camera(width, height);
    cam->set_record_params(c.frames_per_segment, c.fps);
    // Cropped frames are smaller than the writer's size and must still land.
    cam->set_crop_margins(2, 3, 4, 5);
    ASSERT_FALSE(cam->open());

    cam->start_record(target("rec.avi"));
    // Two and a half segments' worth of steps: with 4 frames per segment that is 8 + 2 = 10, and
    // with the fallback of 10 it is 25.
    const int wanted = 2 * c.expected_per_segment + c.expected_per_segment / 2;
    ASSERT_TRUE(wait_for_steps(wanted));
    stop_and_settle(*cam);

    const auto before = file_contents(videos.path());
    const std::vector<int> numbers = segment_numbers(videos.path(), "rec");
    // Two full segments plus a third that was started.
    ASSERT_GE(numbers.size(), 3u);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], static_cast<int>(i) + 1);
    }
    EXPECT_EQ(before.size(), numbers.size()) << "only segment files are written";

    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const segment_facts facts = read_segment(target(fmt::format("rec_{}.avi", numbers[i]).c_str()));
        SCOPED_TRACE(numbers[i]);
        // Segments are written as DX50 even though the device was asked for MJPG.
        EXPECT_EQ(facts.fourcc, cv::VideoWriter::fourcc('D', 'X', '5', '0'));
        EXPECT_DOUBLE_EQ(facts.fps, c.expected_fps);
        // Crop margins of 2, 3, 4 and 5 make 58 by 40 frames, yet the file keeps the full 64 by 48
        // size.
        EXPECT_EQ(facts.size, cv::Size(width, height));
        if (i + 1 < numbers.size()) {
            EXPECT_EQ(facts.frames, c.expected_per_segment);
        } else {
            EXPECT_GE(facts.frames, 1);
            EXPECT_LE(facts.frames, c.expected_per_segment);
        }
    }

    // Nothing more is written once the stop has gone through.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(file_contents(videos.path()), before);
    EXPECT_TRUE(cam->is_opened());
    cam->close();
}

// Zero frames per segment and zero fps both fall back to 10; a negative rate falls back to 10
// while the valid 3 frames per segment is kept.
const record_params_case record_params_cases[] = {
    {"as_configured", 4, 50, 4, 50},
    {"zero_falls_back_to_defaults", 0, 0, 10, 10},
    {"negative_rate_falls_back", 3, -5, 3, 10},
};

INSTANTIATE_TEST_SUITE_P(Params, CameraRecordingParams, ::testing::ValuesIn(record_params_cases),
                         kelo::test::case_name());

TEST_F(CameraRecording, LaterRecordingsNeverOverwriteEarlierSegments)
{
    auto cam = make_camera(width, height);
    // With three frames per segment, the seven steps waited for below give at least three segment
    // files.
    cam->set_record_params(3, 50);
    ASSERT_FALSE(cam->open());

    cam->start_record(target("door.avi"));
    ASSERT_TRUE(wait_for_steps(7));
    stop_and_settle(*cam);
    const auto first = file_contents(videos.path());
    const std::size_t first_count = segment_numbers(videos.path(), "door").size();
    ASSERT_GE(first_count, 3u);

    // The same target again, on the same camera and then on a new one.
    const int steps_before = steps();
    cam->start_record(target("door.avi"));
    // Four more steps at three frames per segment mean at least two new files for each run, hence
    // first_count + 4 at the end.
    ASSERT_TRUE(wait_for_steps(steps_before + 4));
    stop_and_settle(*cam);
    cam->close();

    auto other = make_camera(width, height);
    other->set_record_params(3, 50);
    ASSERT_FALSE(other->open());
    const int steps_later = steps();
    other->start_record(target("door.avi"));
    ASSERT_TRUE(wait_for_steps(steps_later + 4));
    stop_and_settle(*other);
    other->close();

    const auto all = file_contents(videos.path());
    // Every segment of the first run must still exist, byte for byte.
    for (const auto& [name, bytes] : first) {
        ASSERT_EQ(all.count(name), 1u) << name;
        EXPECT_EQ(all.at(name), bytes) << name << " was overwritten";
    }
    const std::vector<int> numbers = segment_numbers(videos.path(), "door");
    EXPECT_GE(numbers.size(), first_count + 4);
    // New runs continue the numbering instead of starting again at 1.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], static_cast<int>(i) + 1);
    }
}

TEST_F(CameraRecording, CloseWhileAReadIsFailingReturnsPromptly)
{
    use_source(40);  // five recording steps, then every read fails
    auto cam = make_camera(width, height);
    cam->set_record_params(10, 50);
    ASSERT_FALSE(cam->open());
    cam->start_record(target("cut.avi"));
    // Each step reads eight frames, so the 40 frames give exactly five steps that succeed; this
    // waits until all five are logged.
    ASSERT_TRUE(test::wait_until([&] { return log.count("query_frame......8 false") == 5; }, 60s));
    std::this_thread::sleep_for(300ms);  // the thread is now inside a failing query

    const auto start = std::chrono::steady_clock::now();
    cam->close();
    // close must cut the failing query short instead of sitting out its 8-second limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "close waited for the 8-second query";
    EXPECT_FALSE(cam->is_opened());

    // The segment cut short by the close is a complete file.
    EXPECT_EQ(read_segment(target("cut_1.avi")).frames, 5);
}

TEST_F(CameraRecording, CloseOfAnIdleCameraReturnsPromptly)
{
    auto cam = make_camera(width, height);
    ASSERT_FALSE(cam->open());
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    cam->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // With no recording started, the camera leaves no segment files behind.
    EXPECT_TRUE(segment_numbers(videos.path(), "rec").empty());
}

// A reopening that fails ends the recording thread with the capture; the
// next successful open must leave a camera that records again.
TEST_F(CameraRecording, OpenAfterAFailedReopeningRecordsSegments)
{
    // Counts openings: the second fails, and the first and third play the sequence.
    int opens = 0;
    const capture_opener source = test::sequence_opener(test::write_frame_sequence(frames->path(), 300, width, height));
    test::scoped_opener failing_second{[&](const std::string& node) {
        return ++opens == 2 ? std::unique_ptr<cv::VideoCapture>() : source(node);
    }};
    auto cam = make_camera(width, height);
    cam->set_record_params(3, 50);
    ASSERT_FALSE(cam->open());
    // The failed reopening reports -40 and leaves the camera closed.
    EXPECT_EQ(cam->open(), seal_error(-40));
    EXPECT_FALSE(cam->is_opened());
    ASSERT_FALSE(cam->open());

    // start_record returns 0 when recording starts.
    EXPECT_EQ(cam->start_record(target("back.avi")), 0);
    ASSERT_TRUE(wait_for_steps(4));
    stop_and_settle(*cam);
    const std::vector<int> numbers = segment_numbers(videos.path(), "back");
    ASSERT_FALSE(numbers.empty());
    // The first segment of the renewed recording is a full one of 3 frames, as configured.
    EXPECT_EQ(read_segment(target("back_1.avi")).frames, 3);
    cam->close();
}

struct unrecordable_case {
    const char* name;
    bool open;
    const char* target;
    const char* log_text;
};

const unrecordable_case unrecordable_cases[] = {
    {"target_without_extension", true, "rec", "no extension to choose the container by"},
    {"camera_never_opened", false, "rec.avi", "the camera is not open"},
};

void PrintTo(const unrecordable_case& c, std::ostream* out)
{
    *out << c.name;
}

class CameraCannotRecord : public CameraRecording, public ::testing::WithParamInterface<unrecordable_case> {};

TEST_P(CameraCannotRecord, StartRecordFailsAtOnceWithALogLine)
{
    const unrecordable_case& c = GetParam();
    auto cam = make_camera(width, height);
    cam->set_record_params(3, 50);
    if (c.open) {
        ASSERT_FALSE(cam->open());
    }
    // Refused with -1 before anything is written: the reason is logged once and the video
    // directory stays empty.
    EXPECT_EQ(cam->start_record(target(c.target)), -1);
    EXPECT_EQ(log.count(c.log_text), 1);
    cam->close();
    EXPECT_TRUE(std::filesystem::is_empty(videos.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraCannotRecord, ::testing::ValuesIn(unrecordable_cases),
                         kelo::test::case_name());

TEST_F(CameraRecording, StartRecordReturnsAfterOneSecond)
{
    auto cam = make_camera(width, height);
    cam->set_record_params(10, 50);
    ASSERT_FALSE(cam->open());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cam->start_record(target("rec.avi")), 0);
    // start_record holds the caller for at least a second while the recording thread already takes
    // steps.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_GE(steps(), 1) << "the thread records while start_record waits";
    cam->close();
}

}  // namespace
}  // namespace kelo::camera
