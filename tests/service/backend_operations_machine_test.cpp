// The back-end operations that send what the machine says: the machine id
// from the handshake and the seal tags read from the slots. A simulated
// serial machine behind a umockdev testbed, the fake back-end on loopback.
// Run under umockdev-wrapper; skipped (77) without it.
#include "usb_testbed.h"

#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "fake_backend/fake_backend.h"
#include "machine_sim/machine.h"
#include "machine_sim/pty_link.h"
#include "service/seal_service.h"
#include "support/fake_operator.h"

namespace {

using kelo::seal_service;

const bool skip_registered = (kelo::test::usb_testbed::skip_unless_mocked(), true);

class OperationsOnMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(testbed.load("serial_rig.umockdev"), "");
        kelo::sim::identity id;
        id.device_id = 5;
        machine = std::make_unique<kelo::sim::machine>(id);
        link = std::make_unique<kelo::sim::pty_link>(*machine,
                                                     umockdev_testbed_get_dev_fd(testbed.get(), "/dev/ttyUSB0"));
        service = std::make_shared<seal_service>(hub);
        std::ofstream(kelo::config_file()) << "[RequestUrl]\nurl=" << server.base_url() << "\n";
        kelo::task_record t = service->life().snapshot();
        t.taskID = "T2";
        t.UserID = "u2";
        t.merchantNo = "m2";
        t.scmid = 5;
        t.tokenUser = "tu";
        t.password = "pw";
        service->life().replace(t);
    }

    void TearDown() override
    {
        service.reset();
        link.reset();
        machine.reset();
        std::remove(kelo::config_file().c_str());
    }

    // Runs `call`; no box is expected.
    std::error_code run(const std::function<std::error_code()>& call)
    {
        const std::size_t boxes_before = hub.shown().size();
        const std::error_code ec = call();
        EXPECT_EQ(std::vector<std::string>(hub.shown().begin() + boxes_before, hub.shown().end()),
                  std::vector<std::string>{});
        return ec;
    }

    kelo::test::usb_testbed testbed;
    std::unique_ptr<kelo::sim::machine> machine;
    std::unique_ptr<kelo::sim::pty_link> link;
    kelo::test::fake_backend server;
    kelo::test::fake_operator hub;
    std::shared_ptr<seal_service> service;
};

TEST_F(OperationsOnMachine, HandOrderedBodiesCarryTheMachinesId)
{
    ASSERT_FALSE(run([&] { return service->backend().get_token(); }));
    std::vector<kelo::seal_info> rows;
    ASSERT_FALSE(run([&] { return service->backend().syn_sealinfo(rows); }));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query_value("para"), R"({"tokenUser":"tu","password":"pw","scmid":"5","merchantNo":"m2"})");
    EXPECT_EQ(requests[1].query_value("para"), R"({"scmid":"5","merchantNo":"m2"})");
}

// The seal-information road: the tags are read from the slots, then the
// seal list carries them in its rows and the maintenance report lists them.
TEST_F(OperationsOnMachine, SealTagsReachTheSealListAndTheMaintenanceReport)
{
    machine->modify([](kelo::sim::machine_state& s) {
        s.rfid = {0x1A2B, 0, 0x1122334455667788ULL, 0, 0, 0x00000F00};
    });
    ASSERT_FALSE(service->machine().read_seal_rfids());

    kelo::test::answer list;
    list.data = nlohmann::json::array({{{"sealpos", 3}, {"height", 40}, {"width", 40}, {"sealShape", 1},
                                        {"Ink", 1}, {"allowseal", 1}, {"sealName", "n"}, {"sealType", "t"}}});
    server.set_answer("getSealInfo", list);
    std::vector<kelo::seal_info> rows;
    ASSERT_FALSE(run([&] { return service->backend().syn_sealinfo(rows); }));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfid, 0x55667788u);  // the tag's low 32 bits

    const int entering = 11;
    ASSERT_FALSE(run([&] { return service->backend().update_servicetaskinfo(entering); }));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);  // getSealInfo, UpdateServicetaskInfo, addLogInfo
    EXPECT_EQ(requests[1].body, R"({"UserID":"u2","merchantNo":"m2","sealNumEx":0,"seals":[)"
                                R"({"sealpos":1,"sealrfid":"1A2B"},{"sealpos":3,"sealrfid":"55667788"},)"
                                R"({"sealpos":6,"sealrfid":"F00"}],"taskID":"T2","taskState":11})");
}

}  // namespace
