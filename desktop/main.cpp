// f2fpay-desk: the merchant's desktop window for the face-to-face trade operations.
#include "DeskMain.h"

#include <cstdio>
#include <exception>

// No exception leaves main: one that nothing else caught (memory exhausted) is reported and
// ends the program with 1, never with an abort.
int main(int argc, char** argv) try {
    return f2fpay::desk::RunDeskProgram(
        argc, argv,
        {.name = "f2fpay-desk",
         .usage = "Usage: f2fpay-desk [--journal FILE | --no-journal] [--help] [--version]\n"
                  "\n"
                  "The merchant's window for the face-to-face trade operations of the Alipay gateway:\n"
                  "fill in the header (application id, sign type, the keys), then run an operation\n"
                  "from its tab.\n"
                  "\n"
                  "Environment:\n"
                  "  F2FPAY_GATEWAY       the gateway (default: https://openapi.alipay.com/gateway.do)\n"
                  "  F2FPAY_CA_FILE       trusted roots for the gateway's certificate\n"
                  "  F2FPAY_APP_ID, F2FPAY_PRIVATE_KEY, F2FPAY_PUBLIC_KEY\n"
                  "                       fill the header (a key: a PEM file path, a PEM text or a bare body)\n"
                  "  F2FPAY_APP_CERT, F2FPAY_GATEWAY_CERT, F2FPAY_ROOT_CERT\n"
                  "                       fill the certificate fields (a PEM file path or a PEM text);\n"
                  "                       all three set: the window starts in certificate mode\n"
                  "  F2FPAY_APP_AUTH_TOKEN, F2FPAY_AUTH_APP_ID\n"
                  "                       a service provider's application: the merchant's token (授权令牌)\n"
                  "                       and the merchant's app id, which the journal records\n"
                  "  F2FPAY_PROFILE       the profile of ~/.config/f2fpay/config chosen at start\n"
                  "  F2FPAY_JOURNAL       the journal of exchanges, shared with f2fpay\n"
                  "                       (default: $XDG_DATA_HOME/f2fpay/journal.sqlite)\n"
                  "\n"
                  "  --journal FILE       record the exchanges in FILE instead\n"
                  "  --no-journal         record nothing\n"
                  "  -h, --help           this text\n"
                  "  -V, --version        the program's version\n",
         .prepare = {}});
} catch (const std::exception& e) {
    std::fprintf(stderr, "f2fpay-desk: %s\n", e.what());
    return 1;
} catch (...) {
    std::fputs("f2fpay-desk: an unexpected error\n", stderr);
    return 1;
}
