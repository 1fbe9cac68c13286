#include "programfolder.h"

#include <windows.h>
#include <sddl.h>

#include "privatelibrary.h"
#include "winhandle.h"

namespace {

// A folder in the user's temporary folder inherits the user's full control
// there: the user's processes that are not elevated could add a DLL that the
// program then loads elevated. Here the user and the folder's owner (who may
// be the user) can only read; Administrators and SYSTEM have full control;
// nothing is inherited. False when the process is elevated but the security
// cannot be made; true with null when it is not elevated (or the system
// knows no elevation), where the folder inherits as usual.
bool programfoldersecurity(PSECURITY_DESCRIPTOR& security)
{
    security = nullptr;
    unique_handle token;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
        !GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) ||
        !elevation.TokenIsElevated)
        return true;
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } owner;
    char* sid = nullptr;
    if (!GetTokenInformation(token.get(), TokenUser, &owner, sizeof owner, &size) ||
        !ConvertSidToStringSidA(owner.user.User.Sid, &sid))
        return false;
    // S-1-3-4, OWNER RIGHTS: the owner may do no more than this entry grants.
    char text[512];
    const bool fits = lstrlenA(sid) < 256;
    if (fits)
        wsprintfA(text, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;%s)(A;OICI;0x1200a9;;;S-1-3-4)", sid);
    LocalFree(sid);
    return fits && ConvertStringSecurityDescriptorToSecurityDescriptorA(text, SDDL_REVISION_1, &security, nullptr);
}

}  // namespace

ownedtext createprogramfolder(const char* parent, const char* prefix)
{
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!programfoldersecurity(security)) return ownedtext();
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, security, FALSE};
    ownedtext made = createrunfolder(parent, prefix, security ? &attributes : nullptr);
    LocalFree(security);
    return made;
}
