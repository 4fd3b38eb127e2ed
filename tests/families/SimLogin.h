// Logging in to a simulated receiver as the login operation does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "discovery/ReceiverSearch.h"
#include "receiver/Receiver.h"

// Each failed step of search, connect and login returns null, so callers must check the result
// before use; a failed settings read only records a test failure and still returns the logged-in
// receiver.
inline std::unique_ptr<Receiver> logIn(const std::string& ip, const std::string& password, bool read = true) {
    ReceiverSearch search;
    std::unique_ptr<Receiver> r(search.getRemote(ip, 1000, 4));
    if (!r) return nullptr;
    TARSIN_ERRORS error;
    if (!r->connect(4000, error, false)) return nullptr;
    if (!r->login(password)) return nullptr;
    if (read) {
        EXPECT_TRUE(r->readCurrentSettings());
    }
    return r;
}
