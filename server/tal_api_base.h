#pragma once
// The common base of the two action sets of the local API; it will carry the
// actions that both sets answer. Each set keeps its own pointer to the seal
// service, through which its operations reach the machine.
#include <memory>

namespace kelo {

class seal_service;

class tal_api_base {
public:
    explicit tal_api_base(std::shared_ptr<seal_service> service) : service(std::move(service)) {}

protected:
    std::shared_ptr<seal_service> service;
};

}  // namespace kelo
