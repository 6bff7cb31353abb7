// The sandbox reckons money with the client's whole-cents amounts (Money.h).
#pragma once

#include "Money.h"

namespace f2fpay::sandbox {

using f2fpay::FormatAmount;
using f2fpay::kMaxCents;
using f2fpay::ParseAmount;
using f2fpay::TCents;

} // namespace f2fpay::sandbox
