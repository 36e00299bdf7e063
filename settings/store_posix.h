// The settings store on POSIX: one file per user, in the text form of
// store_text.h, at $XDG_CONFIG_HOME/vellomat/settings.conf (or
// ~/.config/vellomat/settings.conf).
//
// Every operation reads the file afresh, as the registry is read afresh, so
// a change made by another process in between is seen. Every change writes a
// new file in the same folder, flushes it to the disk and renames it over the
// old one: the file is always either the old one or the new one whole. A
// settings file that is a symbolic link is followed, and its target replaced.
//
// A file that cannot be parsed has every key and every value (so the load's
// repair rewrites it), none of which can be read. A file that exists but
// cannot be read (no right to it, a folder of that name) has no key and
// cannot be written: nothing the program could not read is replaced.
#pragma once

#include <memory>
#include <string>

#include "settings/store.h"

namespace velm {

// The store kept in the file at path; an empty path is a store that has no
// key and cannot be written.
std::unique_ptr<SettingsStore> OpenFileStore(std::string path);

// Where the user's settings file lives: under xdgConfigHome when it is an
// absolute path, else under home + "/.config"; empty when neither is known.
std::string UserStorePath(const char* xdgConfigHome, const char* home);

// The user's home folder: $HOME, else the user database's entry; empty when
// neither names one.
std::string HomeFolder();

}  // namespace velm
