// The environment as a parameter: the CLI, the profiles and the journal look variables up
// through a function, so that tests and callers can give them an environment of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace f2fpay {

// Looks a variable of the environment up; nullopt when it is not set.
using TGetEnv = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
std::optional<std::string> ProcessEnv(const std::string& name);

} // namespace f2fpay
