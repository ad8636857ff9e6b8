// The seal service object without a machine: the state word, events, the
// idle wait and the release helpers.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "service/seal_service.h"
#include "support/case_name.h"
#include "support/fake_operator.h"

namespace {

using namespace std::chrono_literals;
using kelo::seal_event;
using kelo::seal_service;

// Each test gets a fresh fake operator and a service built on it; ServiceEvents derives from this
// fixture, so the event cases get the same setup and teardown checks.
class ServiceState : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This thread is the operator's, as the GUI thread of the real hub
        // would be.
        hub.operator_thread = std::this_thread::get_id();
        service = std::make_shared<seal_service>(hub);
    }

    void TearDown() override
    {
        // Releasing the service before the check means anything it shows while being destroyed is
        // counted too.
        service.reset();
        // None of these asks the operator anything.
        EXPECT_EQ(hub.shown(), std::vector<std::string>{});
    }

    // A busy event of kind 0 for job J1 at position 2; the event-kind cases show that kind 0 is
    // the only kind that sets the state word to 0.
    seal_event control_event()
    {
        seal_event e;
        e.kind = 0;
        e.JobID = "J1";
        e.SealPos = 2;
        e.busy = 1;
        return e;
    }

    kelo::test::fake_operator hub;
    std::shared_ptr<seal_service> service;
};

TEST_F(ServiceState, StartsIdleWithSixSlots)
{
    EXPECT_EQ(service->life().state(), 0);
    EXPECT_EQ(service->machine().current_device_id(), 0);
    EXPECT_EQ(service->machine().current_slot_count(), 6);
    EXPECT_EQ(service->life().current().current_slot, 1);
    EXPECT_TRUE(service->life().current().ask_validity);
}

TEST_F(ServiceState, IdleWaitReturnsAtOnceWithoutAStartedProcess)
{
    service->life().enter(kelo::service_state::waiting_for_position);
    service->post_event(control_event());  // busy, but no process started
    // Posting the control event set the state word to 0, so the state is entered again to give the
    // wait a state other than idle.
    service->life().enter(kelo::service_state::waiting_for_position);
    // Here wait_idle answers with the current state word at once, 26 for waiting_for_position.
    EXPECT_EQ(service->life().wait_idle(), 26);
}

TEST_F(ServiceState, IdleWaitReturnsAtOnceWithoutASealControlEvent)
{
    service->life().process_started();
    service->life().enter(kelo::service_state::waiting_for_position);
    EXPECT_EQ(service->life().wait_idle(), 26);
}

TEST_F(ServiceState, IdleWaitWakesWhenTheProcessEnds)
{
    service->life().process_started();
    service->post_event(control_event());
    service->life().enter(kelo::service_state::running);
    // std::launch::async runs the wait on its own thread so that this thread can end the process.
    // The 300 ms timeout shows that the wait is blocked.
    auto waiting = std::async(std::launch::async, [this] { return service->life().wait_idle(); });
    ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "the wait must wait";
    // After the state goes idle and the process is marked ended, the blocked wait is expected to
    // answer 0.
    service->life().enter(kelo::service_state::idle);
    service->life().process_ended();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
}

TEST_F(ServiceState, EveryIdleWaitAnswersWhenTheProcessEnds)
{
    service->life().process_started();
    service->post_event(control_event());
    service->life().enter(kelo::service_state::running);
    // Three waits at once check that ending the process wakes every waiter, not just one.
    std::vector<std::future<int>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::async(std::launch::async, [this] { return service->life().wait_idle(); }));
    for (auto& w : waiting) ASSERT_EQ(w.wait_for(300ms), std::future_status::timeout) << "the wait must wait";
    service->life().enter(kelo::service_state::idle);
    service->life().process_ended();
    for (auto& w : waiting) {
        ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(w.get(), 0);
    }
}

TEST_F(ServiceState, IdleWaitEndsAfterTwentySeconds)
{
    service->life().process_started();
    service->post_event(control_event());
    service->life().enter(kelo::service_state::waiting_for_position);
    // The state stays at waiting_for_position, so the wait runs out its time and answers 26 no
    // sooner than 20 seconds later.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service->life().wait_idle(), 26);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20s);
    // Ends the started process so that none is left running when the fixture tears down.
    service->life().process_ended();
}

struct event_case {
    const char* name;
    int kind;
    // The state word expected after the event is posted from waiting_for_position: 0 when the
    // state was set to idle, 26 when it was left as it was.
    int state_after;
};

// Lets gtest print each case by its name field.
void PrintTo(const event_case& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceEvents : public ServiceState, public ::testing::WithParamInterface<event_case> {};

TEST_P(ServiceEvents, OnlyASealControlEventSetsIdle)
{
    service->life().enter(kelo::service_state::waiting_for_position);
    seal_event e = control_event();
    e.kind = GetParam().kind;
    service->post_event(e);
    EXPECT_EQ(service->life().state(), GetParam().state_after);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServiceEvents,
                         ::testing::Values(event_case{"seal_control", 0, 0}, event_case{"kind1", 1, 26},
                                           event_case{"job_id_only", 2, 26}, event_case{"kind3", 3, 26}),
                         kelo::test::case_name());

// Nothing was opened here, so each release helper answers false and the device id stays 0.
TEST_F(ServiceState, ReleaseHelpersWithoutMachineOrCameras)
{
    EXPECT_FALSE(service->machine().close_devices());
    EXPECT_EQ(service->machine().current_device_id(), 0);
    EXPECT_FALSE(service->cameras().close_camera(kelo::camera_role::door));
    EXPECT_FALSE(service->cameras().stop_camera_record(kelo::camera_role::front));
    EXPECT_FALSE(service->cameras().stop_camera_record(kelo::camera_role::door));
}

TEST(ServicePaths, ImageFolderBesideTheExecutable)
{
    const std::string dir = kelo::image_dir();
    // Checking the size first keeps substr from throwing out_of_range on a path shorter than six
    // characters.
    ASSERT_GE(dir.size(), 6u);
    EXPECT_EQ(dir.substr(dir.size() - 6), "/Image");
}

}  // namespace
