// The dongle's pairing file, "config.cfg": where it is, and its safe rewrite. The
// file lies on a removable volume anyone may have written: it must be a regular
// file (lstat; a link would redirect the rewrite), is read at most up to the INI
// library's limit, and a rewrite edits a copy beside it that then replaces it in
// one step, so a crash or a pulled stick leaves the old or the new file.
//
// Threading: none of its own; any thread.
#pragma once

#include <QString>

#include <functional>
#include <string>

struct IniFile;
class VolumeList;

enum class PairingFileKind { kMissing, kRegular, kOther };

// What lstat finds at |path|; kOther also when it cannot tell.
PairingFileKind KindOfPairingFile(const std::string& path);

// The mount point of the volume labelled |label| (any case) + |configPath| +
// "/config.cfg"; empty when |volumes| is null, |label| empty or no volume has it.
QString PairingConfigPath(const VolumeList* volumes, const QString& label, const QString& configPath);

// Makes an empty file at |path| when nothing is there (never through a link).
// False, logged, when nothing was there and none could be made.
bool CreatePairingFileIfMissing(const std::string& path);

// Opens a copy of the regular file |path| with the INI library (mode "a"), runs
// |edit| on it, and puts the written copy in place of the file. False (the file
// unchanged, logged) when the file is not a regular file, the copy cannot be made,
// written or put in place, or |edit| answers false.
bool EditPairingFile(const std::string& path, const std::function<bool(IniFile*)>& edit);

// Deletes the regular file at |path| (DeviceDeleteFromDongle); false (logged when
// something else is there) when |path| is empty, no regular file or not deleted.
bool DeletePairingFile(const QString& path);
