// A small reader and rewriter of INI files: "[heading]" lines, each followed by
// key=value lines. The dongle's pairing file "config.cfg" is read and written
// through it.
//
// Opening copies the file into a working copy and indexes headings and keys with
// the positions of their values; reads come from the working copy, writes are
// appended to it, and a flush or close after a write rewrites the real file from
// the index in a normalised layout:
//
//   [Config]\n
//   PairingName1      =value\n     key names left-justified to a common width
//   PairingRouterWord1=value\n
//   \n                             one empty line after every heading
//
// Keys met before any heading line belong to the unnamed heading, which comes
// first and writes no heading line. Heading and key names compare without regard
// to ASCII letter case. Lines end at bytes 10, 13 and 12; there is no comment
// syntax; a byte 26 ends the data and a byte 0 makes the file unreadable. A handle
// that never wrote leaves the real file untouched.
//
// In modes "w" and "a" the working copy is a file beside the real one, named like
// it with "~" as its last character ("config.cfg" -> "config.cf~"; a name that
// already ends in "~" gets a second one); it exists while the handle is open. In
// mode "r" the working copy is an anonymous temporary file.
//
// The file is untrusted input (it comes from a USB dongle): it must be a regular
// file of at most kIniMaxFileBytes, with at most kIniMaxRecords headings and keys;
// a heading or key name longer than kIniMaxNameLength makes its line define
// nothing.
//
// Results: 0 (or a count, or a handle) on success, -1 (or null) on failure.
//
// Threading: a handle is used by one thread at a time; distinct handles are
// independent. Calls block on file I/O only.
#pragma once

#include <cstddef>
#include <cstdint>

struct IniFile;

inline constexpr uint64_t kIniMaxFileBytes = 4u * 1024 * 1024;
inline constexpr size_t kIniMaxRecords = 65536;
inline constexpr size_t kIniMaxNameLength = 1024;

// Modes "r" (read only), "a" (read and update an existing file), "w" (as "a",
// creating the file empty when it is missing). Returns null for any other mode, a
// null or empty name, a missing file in modes "r" and "a", a file that is not a
// regular file, contains a byte 0 before any byte 26, or exceeds the limits above,
// or when the working copy cannot be made. The caller owns the handle until a
// successful ini_closeFile.
IniFile* ini_openFile(const char* name, const char* mode);

// 0: the heading exists; it becomes the selected heading and its selected key is
// cleared. -1: not found; the name is held as a pending heading, which becomes the
// selected heading so that a following write creates it. A null handle or name
// answers -1 and clears the selection.
int ini_findHeading(IniFile* file, const char* name);

// Needs a selected heading (else -1). 0: the key exists in the selected heading and
// becomes its selected key. -1: not found (always so under a pending heading); the
// name is held as a pending key, which becomes the selected key.
int ini_findKey(IniFile* file, const char* name);

// Copies at most size - 1 bytes of the selected key's value into |buffer|,
// terminates it, strips leading and trailing white space in place and returns the
// number of bytes copied before stripping. -1 for a null handle or buffer, size 0,
// no selected heading or key, a pending key, or a failed read.
int ini_readValue(IniFile* file, char* buffer, size_t size);

// Writes |text| as the selected key's value, creating a pending heading and key
// first. -1 in mode "r", without a selected heading and key, for a key name that
// is empty after stripping, for names or a value that would not read back as
// written (a line-end byte 10, 13 or 12 or a byte 26 anywhere; "]" in a heading
// name; "=" in a key name or "[" or "]" at its start; names over
// kIniMaxNameLength), when the index is full, or when the working copy cannot be
// extended (then nothing changed).
int ini_writeValue(IniFile* file, const char* text);

// Rewrites the real file when the handle has written since it was opened (every
// flush and close after the first write rewrites it). The handle stays open.
// -1 for a null handle or a failed rewrite.
int ini_flushFile(IniFile* file);

// As ini_flushFile, then closes and removes the working copy and frees the handle.
// When the rewrite fails it returns -1 and leaves the handle open, so that nothing
// held only in the working copy is lost; the caller may retry.
int ini_closeFile(IniFile* file);

// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320, initial value all ones,
// final complement) over the bytes of |name|, each ASCII-lower-cased first. The
// empty text and null hash to 0.
uint32_t ini_hashName(const char* name);
