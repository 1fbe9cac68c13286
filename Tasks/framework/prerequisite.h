// What the two prerequisite tasks share: the table of known prerequisites
// behind their Name box, the dialog behaviour of that box, and the install
// step that asks the user once the prerequisite's key is missing and then
// ends the setup.
#pragma once

#include <type_traits>

#include "taskkind.h"

struct prerequisite {
    const char* name;
    const char* key;
};
extern const prerequisite prerequisites[6];

// Dialog controls both tasks share.
enum : int {
    prerequisite_namebox = 1006,
    prerequisite_keybox = 1003,
};

// Fill: the list of names, the name or the first one shown, the first key
// when none is set. Command: a new list selection puts its key into the Key box.
void fillprerequisite(settingsdialog& dialog);
bool prerequisitecommand(settingsdialog& dialog, WORD id, WORD notify);

// Install: true at once when the "Key" opens. Otherwise asks the question of
// string resource `questionid` (both "^1" become the node's name); on OK the
// result is what `act` answers, on Cancel false; either way the quit message
// is then posted to the calling thread so that the setup ends.
bool installprerequisite(folderitem& node, const installcontext& context, UINT questionid,
                         bool (*act)(void* actcontext), void* actcontext);
template <typename Act>
bool installprerequisite(folderitem& node, const installcontext& context, UINT questionid, Act&& act)
{
    using action = typename std::remove_reference<Act>::type;
    return installprerequisite(
        node, context, questionid, [](void* a) -> bool { return (*static_cast<action*>(a))(); },
        const_cast<void*>(static_cast<const void*>(&act)));
}

// Opens a file or address with the shell's "open" verb; true when the shell accepted it.
bool shellopen(const char* target);
// The same for a program, returning only once its process was created (and
// so has its program file open), or the start failed.
bool shellstart(const char* program);
