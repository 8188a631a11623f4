// Thrown by QVConfigurable_Set when a key is absent or of the other kind.
#pragma once

#include <exception>

// Carries no text: what() is the standard exception's.
class ConfigException : public std::exception {};
