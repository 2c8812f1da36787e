#pragma once

#include "Camera/IADBDelegates.h"

#include <atomic>
#include <string>
#include <vector>

// The bridge of the macOS build: runs the adb command-line tool. The tool is
// started directly with an argument list (no shell), so no character in its
// path or arguments can change the command.
//
// Where the tool is, in this order: the program given to the constructor;
// the environment variable PAVILUX_ADB; "adb/adb" beside the folder of the
// executable (inside a macOS bundle: Contents/adb/adb); the adb on PATH.
class MacADBDelegates final : public IADBDelegates
{
public:
    // A tool that has not finished by then is ended, with whatever it started.
    static constexpr int kDefaultTimeoutMs = 5000;
    // Output past this size is not adb's: the command counts as failed.
    static constexpr size_t kMaxOutput = 1024 * 1024;

    explicit MacADBDelegates(const std::string& strAdbProgram = std::string(),
                             int nTimeoutMs = kDefaultTimeoutMs);

    bool Load() override;
    void Unload() override;
    int AppInitialize(ADBChangeCallback pCallback, int nParam, bool bFlag) override;
    bool RedirectTcpPort(int nLocalPort, int nDevicePort) override;
    bool RedirectUdpPort(int nLocalPort, int nDevicePort) override;
    bool RemovePort(int nLocalPort) override;
    bool RemoveAll() override;
    const char* GetDeviceName() override;
    const char* ListDevices() override;
    const char* ListForwards() override;
    bool RedirectDeviceTcpPort(const char* pSerial, int nLocalPort, int nDevicePort) override;
    bool RemoveDevicePort(const char* pSerial, int nLocalPort) override;
    void Release() override;

    const std::string& AdbProgram() const { return m_strAdbProgram; }

    // From any thread: a command in progress is ended at once, and no command
    // runs any more (shutdown).
    void Abort();
    // A command had to be ended after the time-out. Until "adb devices"
    // answers again, no other command is run: a scan that met a hung tool
    // goes no further.
    bool HasTimedOut() const { return m_bTimedOut; }

    // True when nothing may listen on 127.0.0.1:nPort now: a probe socket
    // cannot be bound there the way a forwarding server binds it.
    static bool IsLocalPortTaken(int nPort);

    // Status of "adb devices" output: 0 a device is ready, -1 none is but
    // one is offline, 1 no device.
    static int ParseDeviceList(const std::string& strOutput);

    // One device line of "adb devices" or "adb devices -l".
    struct Device
    {
        std::string strSerial;
        std::string strState;        // "device", "offline", "unauthorized", ...
        std::string strModel;        // as adb wrote it (other characters than letters and digits as '_'); may be empty
        std::string strTransportId;  // empty when not listed
        bool IsUsable() const { return strState == "device"; }
    };
    // At most this many devices are read from a listing; the rest is ignored.
    static constexpr size_t kMaxDevices = 16;
    static std::vector<Device> ParseDevices(const std::string& strOutput);

    // One line of "adb forward --list" with TCP on both ends.
    struct Forward
    {
        std::string strSerial;
        int nLocalPort = 0;
        int nDevicePort = 0;
    };
    static constexpr size_t kMaxForwards = 256;
    static std::vector<Forward> ParseForwards(const std::string& strOutput);

    // Whether the output of "adb forward tcp:<nLocalPort> ..." that exited 0
    // tells of a forward made: older adb prints nothing, newer adb the local
    // port's number when the forward is new.
    static bool IsForwardReply(const std::string& strOutput, int nLocalPort);
    // A serial that adb could have given: printable, no blank, not too long.
    static bool IsValidSerial(const char* pSerial);

    // The adb folder made from an application folder: its last component
    // replaced by "adb/".
    static std::string AdbFolderFor(const std::string& strAppDir);
    // The tool for a program in strAppDir: PAVILUX_ADB, then "adb/adb"
    // beside strAppDir, then the adb on PATH ("adb" when there is none).
    static std::string FindAdbProgram(const std::string& strAppDir);

private:
    struct CommandResult
    {
        std::string strOutput;   // standard output; standard error stays the program's
        bool bSucceeded = false; // started, finished in time, exit status 0, output within limits
    };

    ~MacADBDelegates() = default;
    CommandResult RunAdb(const std::vector<std::string>& vecArgs);
    static std::string FindAdbProgram();

    std::string m_strAdbProgram;
    int m_nTimeoutMs;
    bool m_bLoadSuccessed = false;
    std::string m_strDeviceName;
    std::string m_strDevices;
    std::string m_strForwards;
    std::atomic<bool> m_bTimedOut{false};
    std::atomic<bool> m_bAborted{false};
};
