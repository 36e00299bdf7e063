// The settings store on POSIX: one file per user, in the text form of
// store_text.h, at $XDG_CONFIG_HOME/vellomat/settings.conf (or
// ~/.config/vellomat/settings.conf).
//
// Every operation looks at the file afresh, as the registry is read afresh,
// so a change made by another process in between is seen; the file is read
// again only when it is another file or its size or change times differ from
// the version last read (a rewrite that keeps all of them, within one tick of
// the file system's clock, goes unseen until the next change). Every change
// reads the file, then writes a new file in the same folder, flushes it to
// the disk and renames it over the old one: the file is always either the old
// one or the new one whole.
//
// Only a regular file of the effective user is replaced, keeping its
// permissions and its group; a settings file of another user is left as it
// is. A symbolic link at the settings path (or a chain of them) is followed
// when each link is the effective user's and it ends at such a file that
// holds settings (one that can be parsed); that file is replaced and the link
// stays. A link to anything else (a file of another user or of another
// kind, a file that is not a settings file, nothing at all) is not written
// through: the write fails and nothing changes.
//
// A file that cannot be parsed, or one larger than kMaxStoreFileSize, has
// every key and every value (so the load's repair rewrites it), none of
// which can be read. A file that exists but cannot be read (no right to it, a
// folder of that name) has no key and cannot be written: nothing the program
// could not read is replaced.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "settings/store.h"

namespace velm {

// The largest settings file read as one; a larger one counts as damaged, and
// a change that would make the file larger fails.
inline constexpr std::size_t kMaxStoreFileSize = std::size_t{1} << 20;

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
