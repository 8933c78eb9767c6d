#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/command_line_run.h"
#include "support/fake_provider.h"
#include "support/private_session_bus.h"
#include "support/temp_folder.h"

// The daily timer's renewal run in-process against a fake provider, with a session bus of the
// test's own on which a recording notification service can stand in for the desktop's.
class TRenewalNoticeFixture : public ::testing::Test {
protected:
    // One bus for the whole program: GLib keeps its session bus connection for the process.
    static void SetUpTestSuite() {
        bus_ = std::make_unique<TPrivateSessionBus>();
        runtime_ = std::make_unique<TTempFolder>("velmor-runtime");
    }
    static void TearDownTestSuite() {
        bus_.reset();
        runtime_.reset();
    }

    void SetUp() override {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
            GTEST_SKIP() << "no /usr/bin/dbus-daemon (Debian: dbus-daemon) for a private session bus";
        }
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    }

    TCommandRun run(const std::vector<std::string>& arguments) { return run(arguments, provider.settings()); }
    TCommandRun run(const std::vector<std::string>& arguments, const TProviderSettings& settings) {
        return runInProcess(settings, arguments);
    }

    static inline std::unique_ptr<TPrivateSessionBus> bus_;
    static inline std::unique_ptr<TTempFolder> runtime_;
    TFakeProvider provider;
    TTempFolder files;
};
