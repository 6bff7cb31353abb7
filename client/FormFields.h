// Form fields as a list of names and values, in their order: what a form-encoded body (a
// request to the gateway, a notification from it) decodes to.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace f2fpay {

// Names and values, in order; a name may repeat.
using TFormFields = std::vector<std::pair<std::string, std::string>>;

} // namespace f2fpay
