// The process-wide folder of the application's resources (images, packed
// feature-set, skin and language files), laid out as resources/ in the source
// tree. The shell sets it at start-up; tests set their own. Unset, no resource is
// found.
//
// Threading: every call is safe from any thread (a lock).
#pragma once

#include <string>

// |folder| empty unsets it.
void SetResourceFolder(const std::string& folder);
std::string ResourceFolder();
// The path of |relative| (such as "images/invalid_camera.bmp") in the folder when
// that file exists; empty when it does not or no folder is set.
std::string FindResource(const std::string& relative);
