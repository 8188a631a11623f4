// Result values of the wire-format codecs.
#pragma once

// What an Encode returns instead of a body length when it writes no body: the
// message would not fit a packet's 16-bit Length, or the kind has no wire form.
inline constexpr int kEncodeRefused = -1;
