// Inside the Windows platform layer: the one decision, from a name alone, whether it names a file
// on one of this machine's disks, made before anything opens it.
#pragma once

#include <string>

namespace platform {

// The full name under which `name` (as a client sent it, read in the ANSI code page; a relative
// name against the working directory) names a file on a local disk: a drive letter, a colon, a
// backslash and a path, as GetFullPathNameA makes it. Empty when `name` names anything else:
//   - a name of another machine or of a device namespace, starting with two slashes or
//     backslashes in any mix (\\host\share\f, //host/share/f, \\.\COM1, \\?\C:\f);
//   - a name in the system's object namespace (\??\C:\f, \??\pipe\NAME, \??\UNC\host\share\f),
//     which the system passes on as it is, past every rule for ordinary names;
//   - a device: GetFullPathNameA turns NUL, CON, COM1, LPT1.txt, AUX: and their like (with an
//     extension, a colon, trailing dots or blanks, in any folder) into \\.\NAME; and the console's
//     own CONIN$ and CONOUT$, which it may leave as file names;
//   - a name the system can't make a full name of.
// The empty name and every other name that fails here is never handed to CreateFileA.
std::string local_disk_file_name(const char* name);

}  // namespace platform
