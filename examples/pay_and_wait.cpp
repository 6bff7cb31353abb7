// A barcode payment at the till that waits for the buyer and settles: the buyer's payment code
// is paid; when the buyer must confirm on the phone, or the outcome is not known, the trade is
// queried every few seconds; a trade still unpaid when the wait ends is cancelled. Whatever
// happens, the program ends with one outcome naming the order number.
//   pay_and_wait AUTH_CODE TOTAL_AMOUNT [SUBJECT]
// Exit status: 0 paid, 1 not paid, 3 not known (query the order later), 2 a usage or set-up error.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include <f2fpay/AliPay.h>
#include <f2fpay/Clock.h>
#include <f2fpay/WaitFlows.h>

#include "ExampleClient.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: pay_and_wait AUTH_CODE TOTAL_AMOUNT [SUBJECT]\n");
        return 2;
    }
    try {
        f2fpay::TAliPay client(example::TextsFromEnvironment(), example::SettingsFromEnvironment());
        // A wait of 30 seconds: a query every 5 seconds, then the cancel.
        f2fpay::TPaymentFlow flow(client, f2fpay::TWaitPolicy::ForWait(std::chrono::seconds(30)), f2fpay::SystemClock(),
                                  {}, [](const f2fpay::TFlowStep& step) {
                                      if (step.kind == f2fpay::TFlowStepKind::WaitingForBuyer) {
                                          std::printf("waiting for the buyer to confirm\n");
                                      } else if (step.kind == f2fpay::TFlowStepKind::Queried) {
                                          std::printf("query %d: %s\n", step.attempt, step.trade_status.c_str());
                                      } else if (step.kind == f2fpay::TFlowStepKind::Cancelling) {
                                          std::printf("cancelling (attempt %d)\n", step.attempt);
                                      }
                                  });
        const f2fpay::TFlowResult result = flow.Pay({
            .timestamp = client.Timestamp(),
            .out_trade_no = f2fpay::FormatOrderNumber(std::chrono::system_clock::now()),
            .auth_code = argv[1],
            .subject = argc > 3 ? argv[3] : "pay_and_wait",
            .total_amount = argv[2],
        });
        switch (result.outcome) {
        case f2fpay::TFlowOutcome::Paid:
            std::printf("paid %s trade_no %s amount %s\n", result.out_trade_no.c_str(), result.trade_no.c_str(),
                        result.total_amount.c_str());
            return 0;
        case f2fpay::TFlowOutcome::NotPaid:
            std::printf("not paid %s%s: %s\n", result.out_trade_no.c_str(), result.cancelled ? " (cancelled)" : "",
                        result.reason.c_str());
            return 1;
        case f2fpay::TFlowOutcome::Unknown:
            break;
        }
        std::printf("not known %s: %s; query the order later\n", result.out_trade_no.c_str(), result.reason.c_str());
        return 3;
    } catch (const f2fpay::EAliPayError& e) {
        // Certainly not sent: an argument, a key, no connection.
        std::fprintf(stderr, "pay_and_wait: %s (%s)\n", e.what(), f2fpay::ErrorKindName(e.kind()));
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pay_and_wait: %s\n", e.what());
        return 2;
    }
}
