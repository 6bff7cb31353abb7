// Keeping key material out of what a crash or another process could read: no core dumps of
// this process, and key texts overwritten once they are done with.
#pragma once

#include <string>

namespace f2fpay {

// Turns core dumps off for this process (RLIMIT_CORE 0) and makes it not dumpable
// (PR_SET_DUMPABLE 0, which also keeps other processes of the user from attaching to it): a
// crash leaves no core holding the private key. Returns false when either call failed.
bool DisableCoreDumps();

// Overwrites the bytes of a key text that is done with, then empties it.
void ClearSecret(std::string& text);

} // namespace f2fpay
