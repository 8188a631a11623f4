// Thrown by a QVObj accessor asked for a kind the value cannot give.
#pragma once

#include <exception>

// Carries no text: what() is the standard exception's.
class NumBaseException : public std::exception {};
