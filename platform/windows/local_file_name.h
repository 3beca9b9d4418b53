// Inside the Windows platform layer: the one decision, from a name alone, whether it names a file
// on one of this machine's disks, made before anything opens it.
#pragma once

namespace platform {

// True when `name` (as a client sent it, read in the ANSI code page as CreateFileA reads it; a
// relative name against the working directory) names a file on a local disk: its full name, as
// GetFullPathName makes it, is a drive letter, a colon, a backslash and a path. False for
// everything else:
//   - a name of another machine or of a device namespace, starting with two slashes or
//     backslashes in any mix (\\host\share\f, //host/share/f, \\.\COM1, \\?\C:\f);
//   - a name in the system's object namespace (\??\C:\f, \??\pipe\NAME, \??\UNC\host\share\f),
//     which the system passes on as it is, past every rule for ordinary names;
//   - a device: GetFullPathName turns NUL, CON, COM1, LPT1.txt, AUX: and their like (with an
//     extension, a colon, trailing dots or blanks, in any folder) into \\.\NAME; and the console's
//     own CONIN$ and CONOUT$, which it may leave as file names;
//   - the empty name, and a name the system can't make a full name of.
bool is_local_disk_file_name(const char* name);

}  // namespace platform
