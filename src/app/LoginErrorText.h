// The fixed English explanation of a failed log-in's code, shown below the
// "Connection Error" title by the windows and flows that read no language file for
// it. One table, so the texts stay the same wherever a log-in fails.
//
// Threading: any thread (constant data).
#pragma once

#include <QString>

#include <cstdint>

// The text for codes 1-7 ("Error: FeatureNotSupport" ... "Error: OtherError");
// an empty string for every other code.
QString LoginErrorText(int32_t code);
