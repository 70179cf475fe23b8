#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace auralumen::testing
{

/** Sets (or with a null value unsets) an environment variable for a test's scope and restores
    it after. Only for a test whose other threads do not read the environment meanwhile. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variableName, const char* value) : name (variableName)
    {
        if (const auto* old = std::getenv (name))
            previous = std::string (old);

        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;
};

} // namespace auralumen::testing
