// The sandbox reckons money with the client's whole-cents amounts (Money.h).
#pragma once

#include "Money.h"

namespace f2fpay::sandbox {

using f2fpay::Cents;
using f2fpay::FormatAmount;
using f2fpay::kMaxCents;
using f2fpay::ParseAmount;

} // namespace f2fpay::sandbox
