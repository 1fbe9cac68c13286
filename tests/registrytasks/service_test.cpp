// The service task against Wine's service manager: create, start, stop and
// delete a small service program of the build.
#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "projectnodes.h"
#include "refusingstorage.h"
#include "taskloader.h"
#include "winhandle.h"

namespace {

// Every helper and case works on this one name in the real service manager, so two cases cannot
// run at the same time.
const char servicename[] = "Yarrowe Test Service";

// Callers go through this function, so the library is first asked for when a case installs or
// uninstalls.
const builtlibrary& yarrowe()
{
    return builttask("Yarrowe.dll");
}

// Opens the service with just the rights asked for. The handle is empty when the manager or the
// service cannot be opened, so callers test it before use. The manager's handle closes on return,
// which leaves the service's own handle valid.
unique_schandle openservice(DWORD access = SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)
{
    unique_schandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return unique_schandle();
    return unique_schandle(OpenServiceA(manager.get(), servicename, access));
}

// An open that fails for another reason also counts as absent.
bool serviceexists()
{
    return static_cast<bool>(openservice());
}

// Answers 0 when there is no service or its status cannot be read. The real states start at
// SERVICE_STOPPED, which is 1, so 0 cannot be mistaken for one of them.
DWORD servicestate()
{
    unique_schandle service = openservice();
    SERVICE_STATUS status = {};
    if (!service || !QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

// Polls up to 100 times with 100 ms between looks, so it gives up after about ten seconds. Each
// look opens the service anew, and no handle stays open while it sleeps.
bool waitforstate(DWORD state)
{
    for (int i = 0; i < 100; ++i) {
        if (servicestate() == state) return true;
        Sleep(100);
    }
    return false;
}

// Gives the command line as registered, including any quotes. The bracketed texts stand in for a
// failure, so a comparison fails with a readable message.
std::string programpath()
{
    unique_schandle service = openservice();
    if (!service) return "(no service)";
    // The call puts the structure at the start of the buffer and its strings behind it.
    // lpBinaryPathName therefore points into this local array and must be copied into the returned
    // string before the function ends.
    char buffer[8192] = {};
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
    if (!QueryServiceConfigA(service.get(), config, sizeof buffer, &needed)) return "(no config)";
    return config->lpBinaryPathName;
}

// Stops and deletes whatever a failed case left behind.
void removeservice()
{
    unique_schandle service = openservice(SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!service) return;
    SERVICE_STATUS status = {};
    // The result is ignored because a service that is already stopped refuses the request; the
    // wait below then ends at its first look.
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    // A service deleted while it still runs stays registered until it stops, which would block the
    // next case from creating the name.
    waitforstate(SERVICE_STOPPED);
    DeleteService(service.get());
}

struct servicecase : testproject {
    folderitem* node;
    installcontext context;
    explicit servicecase(const std::string& program, bool start = true, propertystorage* storage = nullptr)
        : testproject(storage)
    {
        file(3, program);
        node = task(servicename, "SERV", "4");
        node->properties.setstring("Source ID", "3");
        node->properties.setboolean("Start", start ? 1 : 0);
    }
    unsigned char install()
    {
        const unsigned char result = yarrowe().install(node, "C:\\", &context);
        if (result == 1) node->done = 1;  // as the setup runtime marks it
        return result;
    }
    unsigned char uninstall() { return yarrowe().uninstall(node, &context); }
};

// Clears the service before each case as well as after it, so a run that was cut short does not
// spoil the next one.
class servicetask : public ::testing::Test {
protected:
    void SetUp() override { removeservice(); }
    void TearDown() override
    {
        // The service goes first: Windows does not delete the file of a program that is still
        // running, so the folder could not be removed before it.
        removeservice();
        if (!spaced.empty()) removetree(spaced);
    }
    // The folder a case made for its program; empty when it made none, and then TearDown removes
    // nothing.
    std::string spaced;
};

TEST_F(servicetask, CreatesStartsStopsAndDeletes)
{
    const std::string program = bindir() + "regtasks_service.exe";
    servicecase c(program);
    ASSERT_EQ(c.install(), 1);
    // The service reports its state from its own process, so the case polls for it.
    EXPECT_TRUE(waitforstate(SERVICE_RUNNING));
    EXPECT_EQ(programpath(), program);
    EXPECT_STREQ(c.node->properties.get("InstalledPath", ""), program.c_str());
    {
        // The inner block closes this handle before the uninstall. A deleted service stays in the
        // manager's database while a handle to it is open, and serviceexists() would still find
        // it.
        unique_schandle service = openservice();
        char buffer[8192] = {};
        DWORD needed = 0;
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
        ASSERT_TRUE(QueryServiceConfigA(service.get(), config, sizeof buffer, &needed));
        EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
        EXPECT_STREQ(config->lpDisplayName, servicename);
        EXPECT_STREQ(config->lpServiceStartName, "LocalSystem");
    }
    EXPECT_EQ(c.uninstall(), 1);
    EXPECT_FALSE(serviceexists());
}

// Unquoted, Windows would try "C:\...\Yarrowe.exe" first, as LocalSystem.
TEST_F(servicetask, APathWithSpacesIsRegisteredInQuotesAndStarts)
{
    spaced = freshfolder("Yarrowe Test");
    const std::string program = spaced + "\\service program.exe";
    ASSERT_TRUE(CopyFileA((bindir() + "regtasks_service.exe").c_str(), program.c_str(), FALSE));
    servicecase c(program);
    ASSERT_EQ(c.install(), 1);
    // Only the registered command line carries the quotes; the path recorded on the node stays
    // bare.
    EXPECT_EQ(programpath(), "\"" + program + "\"");
    EXPECT_STREQ(c.node->properties.get("InstalledPath", ""), program.c_str());
    EXPECT_TRUE(waitforstate(SERVICE_RUNNING));
    EXPECT_EQ(c.uninstall(), 1);
    EXPECT_FALSE(serviceexists());
}

// With Start off the service is created but never run, so the uninstall has nothing to stop and
// must still delete it.
TEST_F(servicetask, AServiceThatIsNotRunningIsStillRemoved)
{
    servicecase c(bindir() + "regtasks_service.exe", false);
    ASSERT_EQ(c.install(), 1);
    EXPECT_EQ(servicestate(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(c.uninstall(), 1);
    EXPECT_FALSE(serviceexists());
}

// A program that cannot start as a service: Install answers 0, so the
// runtime never marks the node done, yet the service is this task's and must
// not outlive the product (nor block its next install).
TEST_F(servicetask, AServiceWhoseStartFailedIsGoneAfterTheUninstall)
{
    spaced = freshfolder("Yarrowe Broken");
    const std::string program = spaced + "\\broken.exe";
    // Creating a service does not check what the file holds, so the creation succeeds and only the
    // start fails.
    writefile(program, "not a program");
    servicecase c(program);
    EXPECT_EQ(c.install(), 0);
    EXPECT_TRUE(serviceexists());
    // This recorded path is what ties the service to the node: the uninstall below answers 1
    // although done is 0.
    EXPECT_STREQ(c.node->properties.get("InstalledPath", ""), program.c_str());
    EXPECT_EQ(c.node->done, 0);
    EXPECT_EQ(c.uninstall(), 1);
    EXPECT_FALSE(serviceexists());
    // The name is free again for the next install.
    servicecase again(bindir() + "regtasks_service.exe");
    EXPECT_EQ(again.install(), 1);
    EXPECT_EQ(again.uninstall(), 1);
    EXPECT_FALSE(serviceexists());
}

// The name is taken before the install, so the task's creation fails and no path is recorded. The
// uninstall must then answer 0 and leave the earlier service alone, whatever done says.
TEST_F(servicetask, AnExistingServiceMakesCreationFailAndSurvivesTheUninstall)
{
    {
        unique_schandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        // Registered for demand start and never started; the program only supplies a path that the
        // last check can recognise.
        unique_schandle existing(CreateServiceA(manager.get(), servicename, servicename, SERVICE_ALL_ACCESS,
                                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                                "C:\\windows\\system32\\notepad.exe", nullptr, nullptr, nullptr,
                                                nullptr, nullptr));
        ASSERT_TRUE(existing);
    }
    servicecase c(bindir() + "regtasks_service.exe");
    EXPECT_EQ(c.install(), 0);
    EXPECT_EQ(c.node->properties.find("InstalledPath"), -1);
    EXPECT_EQ(c.uninstall(), 0);
    EXPECT_TRUE(serviceexists());
    // Even marked done, a node without a recorded path did not create the service.
    c.node->done = 1;
    EXPECT_EQ(c.uninstall(), 0);
    EXPECT_TRUE(serviceexists());
    EXPECT_EQ(programpath(), "C:\\windows\\system32\\notepad.exe");
}

// The product's service was removed and another program registered under the
// same name since: the uninstall neither stops nor deletes that one.
TEST_F(servicetask, AServiceOfTheSameNameRunningAnotherProgramIsLeft)
{
    servicecase c(bindir() + "regtasks_service.exe", false);
    ASSERT_EQ(c.install(), 1);
    // Deletes the service behind the task's back, so the node still holds the "InstalledPath" of
    // regtasks_service.exe.
    removeservice();
    ASSERT_FALSE(serviceexists());
    spaced = freshfolder("Yarrowe Other");
    const std::string other = spaced + "\\otherservice.exe";
    // A copy of the same program can run as a service too, so only the registered path tells the
    // two apart.
    ASSERT_TRUE(CopyFileA((bindir() + "regtasks_service.exe").c_str(), other.c_str(), FALSE));
    {
        unique_schandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        unique_schandle theirs(CreateServiceA(manager.get(), servicename, servicename, SERVICE_ALL_ACCESS,
                                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                              other.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(theirs);
        ASSERT_TRUE(StartServiceA(theirs.get(), 0, nullptr));
    }
    ASSERT_TRUE(waitforstate(SERVICE_RUNNING));
    EXPECT_EQ(c.uninstall(), 0);
    EXPECT_EQ(servicestate(), static_cast<DWORD>(SERVICE_RUNNING)) << "the other program's service was stopped";
    EXPECT_EQ(programpath(), other);
}

// The project's only file item has id 3, so neither 42 nor an empty id leads to a program.
TEST_F(servicetask, AMissingProgramItemCreatesNothing)
{
    servicecase c(bindir() + "regtasks_service.exe");
    c.node->properties.setstring("Source ID", "42");
    EXPECT_EQ(c.install(), 0);
    c.node->properties.setstring("Source ID", "");
    EXPECT_EQ(c.install(), 0);
    EXPECT_FALSE(serviceexists());
}

// No memory for "InstalledPath", at each allocation in turn: a service the
// uninstall could never remove is not left; the install answers 0 without
// one, or 1 and the uninstall removes it.
TEST_F(servicetask, AServiceThatCannotBeRecordedIsNotLeft)
{
    const std::string program = bindir() + "regtasks_service.exe";
    for (long allocations = 0;; ++allocations) {
        SCOPED_TRACE("allocation " + std::to_string(allocations) + " refused");
        removeservice();
        refusingstorage storage;
        servicecase c(program, false, &storage);
        storage.arm(allocations);
        const unsigned char answer = c.install();
        const bool refused = storage.refused;
        storage.arm(-1);
        if (answer == 1) {
            EXPECT_EQ(c.uninstall(), 1);
        } else {
            EXPECT_TRUE(refused);
        }
        EXPECT_FALSE(serviceexists());
        if (!refused) break;
    }
}

}  // namespace
