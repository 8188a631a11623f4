// The shell's resource root (our layout of the bundle's "Contents/Resources/"):
// QV_RESOURCE_DIR when set, else the build's resources/ folder found from the
// executable (/proc/self/exe's folder and up to three levels above it, the first
// "resources" folder holding UI/Default/FeatureSet.dat).
//
// Threading: safe from any thread (ResourceFolder's lock).
#pragma once

#include <QString>

// Finds the root and sets it as the ResourceFolder; false (logged) when none is
// found, leaving the folder as it was.
bool InitShellResourceRoot();
// The absolute path of |relative| (such as "Language/Lang.dat") under the root
// when that file exists; null otherwise.
QString ShellResourcePath(const QString& relative);
