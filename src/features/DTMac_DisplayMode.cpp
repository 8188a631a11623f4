/*
 * Converts a platform display mode, writing its depth as text: 32 bits gives the encoding that
 * Is32Bit compares with, 16 gives "16 bits".
 */
#include "features/DTMac_DisplayMode.h"

DTMac_DisplayMode DTMac_DisplayMode::From(const DisplayMode& mode) {
  DTMac_DisplayMode wrapped;
  wrapped.Mode = mode.mode;
  wrapped.Pixels = mode.bitsPerPixel == 32 ? std::string(kDisplayMode32BitEncoding)
                                            : std::to_string(mode.bitsPerPixel) + " bits";
  wrapped.Width = mode.width;
  wrapped.Height = mode.height;
  return wrapped;
}
