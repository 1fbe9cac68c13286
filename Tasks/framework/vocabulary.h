// The words every part of the system shares: node types, task tags, phase
// texts, the built-in node types that belong to no task library, and the rule
// for names that become file names. One copy, so that no two places disagree.
#pragma once

#include <cstdint>

#include "ownedtext.h"

namespace nodetype {
constexpr char files[] = "FILES";            // the tree of installed items
constexpr char libs[] = "LIBS";              // the bytes of every task library used
constexpr char properties[] = "PROPERTIES";  // the project's own settings
constexpr char destination[] = "DEST";
constexpr char folder[] = "FOLDER";
constexpr char file[] = "FILE";
constexpr char settings[] = "SETT";
constexpr char language[] = "LANG";
constexpr char logfile[] = "LOGF";  // the install log, deleted with the files
}  // namespace nodetype

// Node types the setup handles itself; no task library is looked up for them.
constexpr const char* builtintypes[] = {nodetype::settings, "TERM", "TEXT", nodetype::language, "WMES", "FMES", nodetype::logfile};
bool isbuiltintype(const char* type);

// The four-letter tags of the task kinds.
namespace tasktag {
constexpr char registry[] = "REGI";
constexpr char registryfolder[] = "RFOL";
constexpr char registrydestination[] = "DREG";
constexpr char filetype[] = "REGS";
constexpr char service[] = "SERV";
constexpr char font[] = "FONT";
constexpr char redistributable[] = "REDI";
constexpr char redistributableurl[] = "REDU";
constexpr char shortcut[] = "SHRT";
constexpr char launch[] = "LAUN";
constexpr char terminateprocess[] = "TERP";
constexpr char shellexecute[] = "SHEL";
constexpr char customcontrol[] = "CCON";
constexpr char uninstall[] = "UINS";
constexpr char message[] = "MESG";
constexpr char windowsversion[] = "WINV";
constexpr char package[] = "PACK";
constexpr char debug[] = "DEBG";
constexpr char banner[] = "BANR";
constexpr char watermark[] = "WTRM";
constexpr char welcomepicture[] = "WELC";
}  // namespace tasktag

// Phase numbers ("Process"): the pass in which a task runs.
enum : int32_t {
    phase_pictures = 0,
    phase_prerequisites = 1,
    phase_processes = 2,
    phase_conditions = 3,
    phase_system = 4,
    phase_registration = 5,
};

// The same phases as the uninstaller compares them with a node's "Process"
// text; "6" and "7" are the passes at the end of an uninstall, after success
// and after failure.
namespace phasetext {
constexpr char pictures[] = "0";
constexpr char prerequisites[] = "1";
constexpr char processes[] = "2";
constexpr char conditions[] = "3";
constexpr char system[] = "4";
constexpr char registration[] = "5";
constexpr char aftersuccess[] = "6";
constexpr char afterfailure[] = "7";
}  // namespace phasetext

// The product's key among the installed programs (below HKEY_LOCAL_MACHINE):
// the uninstall registration task writes it, the uninstaller keeps it for a
// second run. Empty when the project's name cannot name one key of its own
// (an empty name would be the key of all installed programs) or there is
// no memory for it.
constexpr char uninstallkeyprefix[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
ownedtext productuninstallkey(const char* projectname);

// True for a name that can be joined to a folder as one file name and stays
// there: not empty, not "." or "..", no \ / : * ? " < > |, no control
// characters, no trailing dot or blank (Windows drops them), and no device
// name such as CON, NUL, COM1 or LPT1, with or without an extension.
bool isplainfilename(const char* name);

// True for a full path: a drive letter, a colon and a backslash (or slash),
// or a UNC path naming a server and a share. Anything else, the empty text included,
// would be taken relative to the current folder or drive of whoever runs us.
bool isfullpath(const char* path);

// True for a full path whose file name is the name followed by the extension,
// letter case aside: a file a task made under its node's name in some folder.
bool isnamedfile(const char* path, const char* name, const char* extension);

// The path of a file named after outside input in a folder: the folder, a
// backslash unless it ends in one, the name and the extension. Empty when the
// folder is empty, the name is not a plain file name, or the path would not
// fit in 260 bytes with its zero (a cut path may lose its extension or point
// elsewhere), or there is no memory for it.
ownedtext plainfilepath(const char* folder, const char* name, const char* extension = "");
