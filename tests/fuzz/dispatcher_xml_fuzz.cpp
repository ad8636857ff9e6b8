// The XML request path of the local API: the request handler reading a body
// posted to "/talctrl" or "/talsrvc" (or any other target) and writing its
// reply, and the request reader's item lookups on their own.
//
// Input: the first byte picks the target, the rest is the body. The handler
// has no seal service behind it, so a body naming an action that would reach
// the service is only read, not dispatched; every other body (not XML, no
// root "request", no or an unknown action, "SealGetVersion") takes the whole
// road to the reply document.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "server/request_items.h"
#include "server/tal_seal_service.h"

namespace {

// Every action of both sets except the one that answers without the service.
const std::set<std::string> service_actions = {
    "PrepareSeal", "BeginSealControl", "SealShowWindow", "SealOpenDoor", "SealGetState", "SealGetModel",
    "SealGetMachineID", "SealGetLastSealInfo", "SealGetTrashSealInfo", "SealExceptionDeal",
    "SealExceptionState", "SealplaceInfo", "ImportantVideo", "SealAllDevice", "SealBuiltInPhoto", "SealRelease",
    "SealGetImageList", "SealGetImageInfo", "SealService", "SealStoreMaintain", "SealStoreInfo",
    "SealDeviceMigration", "SealUnlock", "SealInto", "SealRemove", "SealCloseLock", "SealDetect", "SealBuzzer",
};

const char* const targets[] = {"/talctrl", "/talsrvc", "/websocket", "/nothing"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelo::fuzz::init_logger_once();
    if (size == 0) return 0;
    const std::string target = targets[data[0] % 4];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    bool dispatch = true;
    try {
        auto items = kelo::request_items::read(body);
        const std::string action = items.text("action");
        dispatch = service_actions.count(action) == 0;
        for (const char* name : {"action", "CloseTime", "Init", "MachineID", "SealNo"}) {
            try {
                (void)items.integer(name);
            } catch (const std::invalid_argument&) {
            }
        }
    } catch (const std::exception&) {
        // Refused bodies take the handler's failure road below.
    }
    if (dispatch) {
        static kelo::tal_seal_service handler{nullptr};
        const std::string reply = handler.dispatch_request(target, body);
        if (reply.rfind("<?xml", 0) != 0) __builtin_trap();
    }
    return 0;
}
