// Which notify_urls the sandbox notifies: loopback addresses only, unless told otherwise.
#include <gtest/gtest.h>

#include "Notifier.h"

namespace f2fpay::sandbox {
namespace {

TEST(NotifyUrls, OnlyLoopbackHttpAddressesAreNotifiedUnlessAnyHostIsAllowed) {
    const struct {
        const char* url;
        bool loopback_only; // notified without --notify-any-host
        bool any_host;      // notified with it
    } cases[] = {
        {"http://127.0.0.1:8080/notify", true, true},
        {"https://127.1.2.3/notify?x=1", true, true},
        {"http://localhost/notify", true, true},
        {"http://LOCALHOST:1/", true, true},
        {"http://[::1]:8080/notify", true, true},
        {"http://[::ffff:127.0.0.1]/notify", true, true},
        {"http://192.0.2.1/notify", false, true},
        {"http://[2001:db8::1]/notify", false, true},
        {"https://example.com/notify", false, true},
        {"http://localhost.example.invalid/notify", false, true},
        {"http://127.0.0.1.example.invalid/notify", false, true},
        {"http://user@192.0.2.1/notify", false, true},
        {"ftp://127.0.0.1/notify", false, false},
        {"file:///etc/passwd", false, false},
        {"127.0.0.1:8080/notify", false, false},
        {"", false, false},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.url);
        EXPECT_EQ(TNotifier::RefusalOf(one.url, false).empty(), one.loopback_only);
        EXPECT_EQ(TNotifier::RefusalOf(one.url, true).empty(), one.any_host);
    }
}

} // namespace
} // namespace f2fpay::sandbox
