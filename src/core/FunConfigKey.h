// The 16-character key that enciphers the feature-set, skin and language files.
//
// The built-in key lives here and nowhere else; the build's resource packer and
// the application both take it from FunConfigKey(), so the files they make and
// read agree. It can be replaced for a whole process in two ways:
// - the environment variable QV_FUNCONFIG_KEY, read once at the first call of
//   FunConfigKey() or SetFunConfigKey() (a value that is not exactly 16 bytes
//   long is ignored with a warning); set it when running the packer too;
// - SetFunConfigKey(), for a key that comes from a setting.
// FunConfigReader takes the key as a parameter whose default is FunConfigKey().
//
// Threading: both calls are safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kFunConfigKeyLength = 16;
inline constexpr char kFunConfigDefaultKey[] = "Qv7pR2mXc9LwT4sB";
static_assert(sizeof(kFunConfigDefaultKey) == kFunConfigKeyLength + 1);

// The key in force: the last one set, else QV_FUNCONFIG_KEY, else the built-in.
std::string FunConfigKey();

// Replaces the process-wide key. Returns false, changing nothing, when |key| is
// not exactly kFunConfigKeyLength bytes long.
bool SetFunConfigKey(std::string_view key);
