// A notification receiver's check: the body the gateway POSTed to notify_url (form-encoded) is
// read from standard input and verified with the gateway's public key for this application.
// A receiver answers the gateway "success" only for a notification that verified, and acts on it
// once per notify_id; anything else it refuses, and the gateway sends the genuine one again.
//   verify_notification [CONTENT_TYPE] < BODY
// Prints the fields of a verified notification; exit status 0, 1 when it is refused (with why),
// 2 for a set-up error.
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>

#include <f2fpay/Error.h>
#include <f2fpay/Notification.h>

#include "ExampleClient.h"

namespace {

const char* RefusalName(f2fpay::TNotificationRefusal refusal) {
    switch (refusal) {
    case f2fpay::TNotificationRefusal::Malformed:
        return "malformed";
    case f2fpay::TNotificationRefusal::BadSignature:
        return "bad signature";
    case f2fpay::TNotificationRefusal::WrongApplication:
        return "wrong application";
    case f2fpay::TNotificationRefusal::TooLarge:
        return "too large";
    case f2fpay::TNotificationRefusal::None:
        break;
    }
    return "refused";
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: verify_notification [CONTENT_TYPE] < BODY\n");
        return 2;
    }
    try {
        const f2fpay::TNotificationVerifier verifier(example::Environment("F2FPAY_APP_ID"),
                                                     example::Environment("F2FPAY_PUBLIC_KEY"));
        // One byte more than the limit is enough for the verifier to refuse a larger body.
        std::string body;
        char chunk[4096];
        while (body.size() <= f2fpay::kMaxNotificationBytes && std::cin.read(chunk, sizeof chunk).gcount() > 0) {
            body.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
        }
        try {
            const f2fpay::TNotification notification = verifier.Verify(body, argc > 1 ? argv[1] : "");
            for (const auto& [name, value] : notification.fields) {
                std::printf("%s=%s\n", name.c_str(), value.c_str());
            }
            return 0;
        } catch (const f2fpay::EAliPayError& e) {
            std::printf("refused (%s): %s\n", RefusalName(e.notification_refusal()), e.what());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "verify_notification: %s\n", e.what());
        return 2;
    }
}
