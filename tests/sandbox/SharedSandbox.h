// A fixture whose tests share one sandbox, started once for the suite (each test
// executable has its own, so the executables may run side by side).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayTestKit.h"

namespace f2fpay::sandbox_tests {

template <class Base = ::testing::Test> class SharedSandbox : public Base {
protected:
    static void SetUpTestSuite() { Start(); }
    static void TearDownTestSuite() {
        app_key_.reset();
        gateway_key_.reset();
        sandbox_.reset();
    }
    // Starts the sandbox with extra arguments and reads the demo app's and the gateway's keys.
    static void Start(std::vector<std::string> extra_args = {}) {
        sandbox_ = std::make_unique<SandboxProcess>(std::move(extra_args));
        app_key_ = LoadKey(TKeyKind::Private, sandbox_->app_private_key_file());
        gateway_key_ = LoadKey(TKeyKind::Public, sandbox_->gateway_public_key_file());
    }

    static const SandboxProcess& sandbox() { return *sandbox_; }
    static EVP_PKEY* app_key() { return app_key_.get(); }
    static EVP_PKEY* gateway_key() { return gateway_key_.get(); }

private:
    inline static std::unique_ptr<SandboxProcess> sandbox_;
    inline static TPKey app_key_;
    inline static TPKey gateway_key_;
};

} // namespace f2fpay::sandbox_tests
