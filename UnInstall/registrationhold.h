// The product's registration (its key among the installed programs, this
// program and the manifest it read) held in place from before the engine's
// first walk until the run has succeeded. The registration task's Uninstall
// still runs in its phase, but what it removes stays until the end: the key
// carries a subkey of ours (a key with subkeys is not deleted), and both
// files are held open without delete sharing, so they can be neither deleted
// nor moved. However the run ends before success (failure, Cancel, a kill, a
// crash, the end of the session), the product stays in the list of installed
// programs with a program and a manifest that can finish the job.
#pragma once

#include <windows.h>

#include "uninstaller.h"
#include "winhandle.h"

class registrationhold {
public:
    registrationhold() = default;
    registrationhold(const registrationhold&) = delete;
    registrationhold& operator=(const registrationhold&) = delete;
    ~registrationhold() { release(); }

    // Holds the registration when it names this program; a product that is
    // not registered, or registered to another program, has nothing to hold.
    // False when something that is there cannot be held (then nothing is).
    bool take(const uninstaller& owner);
    // Lets go and leaves the registration as it is.
    void release();
    // The run succeeded: the removals take effect. What the entry names
    // stays until the entry is gone (and on disk): the manifest, then this
    // program, moved into the run folder, then the folders of the product
    // that held it. What a kill after the entry's removal would leave is put
    // down for the next restart before it. The entry goes only while it
    // still names this program.
    void remove(const uninstaller& owner);

    bool holding() const { return *key_ != 0; }

private:
    // Removes the guard; the files stay held.
    void releaseguard();
    // The key's path: the list's path, a project name of up to 259 bytes and the guard's name.
    static constexpr size_t keysize = 400;
    char key_[keysize] = {};  // below HKEY_LOCAL_MACHINE; "" while nothing is held
    unique_file program_;
    unique_file manifest_;
};

// The subkey that keeps a product's key from being deleted while a run holds it.
constexpr char registrationguard[] = "UnInstall in progress";

// Writes the registry's hives that uninstall tasks change to disk: what a
// task undid there stays undone after a power cut, before the files that
// those keys named are deleted.
void flushregistry();
