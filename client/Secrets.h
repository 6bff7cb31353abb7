// Keeping key material out of what a crash or another process could read: no core dumps of
// this process, and key texts overwritten once they are done with.
#pragma once

#include <string>
#include <string_view>

namespace f2fpay {

// Turns core dumps off for this process (RLIMIT_CORE 0) and makes it not dumpable
// (PR_SET_DUMPABLE 0, which also keeps other processes of the user from attaching to it): a
// crash leaves no core holding the private key. Returns false when either call failed.
bool DisableCoreDumps();

// Overwrites the bytes of a key text that is done with, then empties it.
void ClearSecret(std::string& text);

// A secret as it may be shown: its first and last four characters around "…" when it has 16 or
// more, else "…" alone; never enough of it to use.
std::string ShortSecret(std::string_view secret);

// A name for the merchant of a token whose merchant is not known, that does not reveal the
// token: "token:" and the first 12 hex digits of its SHA-256.
std::string TokenFingerprint(std::string_view token);

} // namespace f2fpay
