/*
 * Drives the Android debug bridge by running the adb command-line tool once per operation and
 * reading what it prints. Operations check the loaded flag and their arguments, then pass an
 * argument list to RunAdb, which starts the tool, collects its output under a deadline and reports
 * success only for a complete, normal exit with code 0. The static parsers turn device and forward
 * lists into records and drop lines that do not fit. Load has to come before any operation that
 * runs adb. Two flags outlive a call: after a timeout only "devices" commands are run until one
 * succeeds, and after Abort none are.
 */
#include "Camera/MacADBDelegates.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; RunAdb passes it on so that adb runs with the same
// environment.
extern char** environ;

// Silent unless switched on: QT_LOGGING_RULES="pavilux.adb.debug=true".
Q_LOGGING_CATEGORY(lcAdb, "pavilux.adb", QtInfoMsg)

namespace
{

bool IsValidPort(int nPort)
{
    return nPort > 0 && nPort <= 65535;
}

// Splits at '\n', drops one trailing '\r' and leaves out empty lines, so callers may look at the
// first character unchecked: "a\r\n\nb" gives "a" and "b". A last line without '\n' still counts.
std::vector<std::string> SplitLines(const std::string& strText)
{
    std::vector<std::string> vecLines;
    size_t nStart = 0;
    while (nStart < strText.size())
    {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::string strLine = strText.substr(nStart, nEnd - nStart);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (!strLine.empty())
            vecLines.push_back(strLine);
        nStart = nEnd + 1;
    }
    return vecLines;
}

// Splits at runs of white space, so padding between columns gives no empty words. The casts to
// unsigned char are needed because isspace is undefined for negative values, which bytes above 127
// can be.
std::vector<std::string> SplitWords(const std::string& strLine)
{
    std::vector<std::string> vecWords;
    size_t nPos = 0;
    while (nPos < strLine.size())
    {
        while (nPos < strLine.size() && std::isspace(static_cast<unsigned char>(strLine[nPos])))
            ++nPos;
        size_t nEnd = nPos;
        while (nEnd < strLine.size() && !std::isspace(static_cast<unsigned char>(strLine[nEnd])))
            ++nEnd;
        if (nEnd > nPos)
            vecWords.push_back(strLine.substr(nPos, nEnd - nPos));
        nPos = nEnd;
    }
    return vecWords;
}

// "tcp:<port>" -> the port; 0 for anything else.
int TcpPortOf(const std::string& strSocket)
{
    // Sizes 5 to 9 mean "tcp:" plus one to five digits, so the sum below stays at or under 99999
    // and cannot overflow. "tcp:8080" gives 8080; "tcp:70000" passes here but fails the range
    // check at the end and gives 0.
    if (strSocket.rfind("tcp:", 0) != 0 || strSocket.size() < 5 || strSocket.size() > 9)
        return 0;
    int nPort = 0;
    for (size_t i = 4; i < strSocket.size(); ++i)
    {
        if (strSocket[i] < '0' || strSocket[i] > '9')
            return 0;
        nPort = nPort * 10 + (strSocket[i] - '0');
    }
    return IsValidPort(nPort) ? nPort : 0;
}

} // namespace

// An empty program name starts the search in FindAdbProgram; any other is taken as given, without
// checking that it exists. The timeout covers one whole RunAdb call, not each read.
MacADBDelegates::MacADBDelegates(const std::string& strAdbProgram, int nTimeoutMs)
    : m_strAdbProgram(strAdbProgram.empty() ? FindAdbProgram() : strAdbProgram)
    , m_nTimeoutMs(nTimeoutMs)
{
}

// Replaces the last path component with "adb/", which makes the folder a sibling of the
// application's: "/opt/x/bin" gives "/opt/x/adb/". Without a slash the result is the relative
// "adb/".
std::string MacADBDelegates::AdbFolderFor(const std::string& strAppDir)
{
    const size_t nSlash = strAppDir.rfind('/');
    const std::string strParent = nSlash == std::string::npos ? std::string() : strAppDir.substr(0, nSlash + 1);
    return strParent + "adb/";
}

std::string MacADBDelegates::FindAdbProgram()
{
    // Without an application object Qt cannot tell the folder, so the empty string makes the
    // overload skip the delivered tool.
    const std::string strAppDir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath().toUtf8().toStdString() : std::string();
    return FindAdbProgram(strAppDir);
}

std::string MacADBDelegates::FindAdbProgram(const std::string& strAppDir)
{
    // The environment variable wins over everything and is not checked; a wrong path shows up only
    // when RunAdb fails to start it. An empty value counts as not set.
    if (const char* pEnv = std::getenv("PAVILUX_ADB"); pEnv && *pEnv)
        return pEnv;

    if (!strAppDir.empty())
    {
        const std::string strBeside = AdbFolderFor(strAppDir) + "adb";
        const QFileInfo info(QString::fromStdString(strBeside));
        if (info.isFile() && info.isExecutable())
            return strBeside;
    }

    // No tool delivered with the program: the one installed on the system.
    const QString strOnPath = QStandardPaths::findExecutable("adb");
    // The bare name is still usable as a last resort, because posix_spawnp in RunAdb searches PATH
    // again at each run.
    return strOnPath.isEmpty() ? std::string("adb") : strOnPath.toStdString();
}

// Does not start adb, so success here says nothing about the tool being present; that shows in the
// first command.
bool MacADBDelegates::Load()
{
    m_bLoadSuccessed = true;
    return true;
}

void MacADBDelegates::Unload()
{
    m_bLoadSuccessed = false;
}

// One usable device is enough for 0, wherever it stands in the list. Otherwise an offline device
// gives -1 and anything else, including an empty list, gives 1; the interface counts both as "no
// change".
int MacADBDelegates::ParseDeviceList(const std::string& strOutput)
{
    int nStatus = 1;
    for (const Device& device : ParseDevices(strOutput))
    {
        if (device.IsUsable())
            return 0;
        if (device.strState == "offline")
            nStatus = -1;
    }
    return nStatus;
}

// Ignores everything up to the header line, so output without that header gives no devices. A line
// "R5 device usb:1-1 model:Pixel_7 transport_id:3" gives serial R5, state device, model Pixel_7
// and transport 3.
std::vector<MacADBDelegates::Device> MacADBDelegates::ParseDevices(const std::string& strOutput)
{
    std::vector<Device> vecDevices;
    bool bHeaderSeen = false;
    for (const std::string& strLine : SplitLines(strOutput))
    {
        if (!bHeaderSeen)
        {
            // Lines of a server starting up come first.
            bHeaderSeen = strLine.rfind("List of devices attached", 0) == 0;
            continue;
        }
        // "<serial>\t<state>", or with -l "<serial padded with blanks> <state>
        // usb:... product:... model:... device:... transport_id:<n>". Anything
        // else is not a device, even when it mentions one ("no permissions
        // ... device.html" is a state of several words, not "device").
        const std::vector<std::string> vecWords = SplitWords(strLine);
        if (vecWords.size() < 2 || std::isspace(static_cast<unsigned char>(strLine[0]))
            || !IsValidSerial(vecWords[0].c_str()))
            continue;
        Device device;
        device.strSerial = vecWords[0];
        device.strState = vecWords[1];
        for (size_t i = 2; i < vecWords.size(); ++i)
        {
            const std::string& strWord = vecWords[i];
            // The offsets 6 and 13 are the lengths of the prefixes; the second numbers cap how
            // much text from the tool is kept.
            if (strWord.rfind("model:", 0) == 0)
                device.strModel = strWord.substr(6, 64);
            else if (strWord.rfind("transport_id:", 0) == 0)
                device.strTransportId = strWord.substr(13, 20);
        }
        vecDevices.push_back(device);
        if (vecDevices.size() == kMaxDevices)
            break;
    }
    return vecDevices;
}

// Keeps only lines of exactly three words with a valid serial and two TCP ports: "R5 tcp:5000
// tcp:6000" gives local port 5000 and device port 6000. Stops at kMaxForwards entries.
std::vector<MacADBDelegates::Forward> MacADBDelegates::ParseForwards(const std::string& strOutput)
{
    std::vector<Forward> vecForwards;
    for (const std::string& strLine : SplitLines(strOutput))
    {
        const std::vector<std::string> vecWords = SplitWords(strLine);
        if (vecWords.size() != 3 || !IsValidSerial(vecWords[0].c_str()))
            continue;
        Forward forward;
        forward.strSerial = vecWords[0];
        forward.nLocalPort = TcpPortOf(vecWords[1]);
        forward.nDevicePort = TcpPortOf(vecWords[2]);
        if (forward.nLocalPort == 0 || forward.nDevicePort == 0)
            continue;   // another kind of socket (localabstract:..., udp ...)
        vecForwards.push_back(forward);
        if (vecForwards.size() == kMaxForwards)
            break;
    }
    return vecForwards;
}

// adb may print the local port it opened or nothing at all; both count as success. For port 5000,
// "5000\n" and "" pass, while any other text is treated as an error message.
bool MacADBDelegates::IsForwardReply(const std::string& strOutput, int nLocalPort)
{
    std::string strReply = strOutput;
    while (!strReply.empty() && (strReply.back() == '\n' || strReply.back() == '\r'))
        strReply.pop_back();
    return strReply.empty() || strReply == std::to_string(nLocalPort);
}

// Takes 1 to 255 printable ASCII characters without blanks. Bytes above 127 fail whether char is
// signed (negative, so below the blank) or unsigned (above '~').
bool MacADBDelegates::IsValidSerial(const char* pSerial)
{
    if (!pSerial || !*pSerial)
        return false;
    size_t nLength = 0;
    for (const char* p = pSerial; *p; ++p, ++nLength)
        if (*p <= ' ' || *p > '~' || nLength >= 255)
            return false;
    return true;
}

// The callback is not kept or called, so a caller learns of changes only by calling again. A
// failed or silent command gives 1, "no change", rather than reporting the device as gone.
int MacADBDelegates::AppInitialize(ADBChangeCallback, int, bool)
{
    if (!m_bLoadSuccessed)
        return 1;
    const CommandResult result = RunAdb({"devices"});
    if (!result.bSucceeded || result.strOutput.empty())
        return 1;
    return ParseDeviceList(result.strOutput);
}

// Answers true whenever it cannot prove the port free, also for an invalid port or when no socket
// can be made. The trial socket is closed before returning, so that adb can bind the port itself.
bool MacADBDelegates::IsLocalPortTaken(int nPort)
{
    if (!IsValidPort(nPort))
        return true;
    const int nSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nSocket < 0)
        return true;
    // Bind the way a forwarding server does (address reuse on): only a
    // socket really holding the port, not one in TIME_WAIT, stops it.
    const int nOn = 1;
    ::setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With address reuse on, bind alone may succeed although another socket has the port, so
    // listen has to succeed too.
    const bool bFree = ::bind(nSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0
                       && ::listen(nSocket, 1) == 0;
    ::close(nSocket);
    return !bFree;
}

bool MacADBDelegates::RedirectTcpPort(int nLocalPort, int nDevicePort)
{
    if (!m_bLoadSuccessed || !IsValidPort(nLocalPort) || !IsValidPort(nDevicePort))
        return false;
    // Needed because "adb forward" silently replaces an existing forward of the same local port;
    // this way a port already in use is refused instead.
    if (IsLocalPortTaken(nLocalPort))
        return false;
    const CommandResult result = RunAdb({"forward", "tcp:" + std::to_string(nLocalPort),
                                         "tcp:" + std::to_string(nDevicePort)});
    return result.bSucceeded && IsForwardReply(result.strOutput, nLocalPort);
}

bool MacADBDelegates::RedirectDeviceTcpPort(const char* pSerial, int nLocalPort, int nDevicePort)
{
    if (!m_bLoadSuccessed || !IsValidSerial(pSerial) || !IsValidPort(nLocalPort) || !IsValidPort(nDevicePort))
        return false;
    if (IsLocalPortTaken(nLocalPort))
        return false;
    const CommandResult result = RunAdb({"-s", pSerial, "forward", "tcp:" + std::to_string(nLocalPort),
                                         "tcp:" + std::to_string(nDevicePort)});
    return result.bSucceeded && IsForwardReply(result.strOutput, nLocalPort);
}

bool MacADBDelegates::RemoveDevicePort(const char* pSerial, int nLocalPort)
{
    if (!m_bLoadSuccessed || !IsValidSerial(pSerial) || !IsValidPort(nLocalPort))
        return false;
    // Removal prints nothing when it works, so any output counts as failure even with exit code 0.
    const CommandResult result = RunAdb({"-s", pSerial, "forward", "--remove", "tcp:" + std::to_string(nLocalPort)});
    return result.bSucceeded && result.strOutput.empty();
}

// The pointer is into m_strDevices, so the next ListDevices call invalidates it. An empty list
// from adb still gives text, and null means that the command failed.
const char* MacADBDelegates::ListDevices()
{
    if (!m_bLoadSuccessed)
        return nullptr;
    CommandResult result = RunAdb({"devices", "-l"});
    if (!result.bSucceeded)
        return nullptr;
    m_strDevices = std::move(result.strOutput);
    // Handed out as a C string: a NUL inside must not cut the list short.
    std::replace(m_strDevices.begin(), m_strDevices.end(), '\0', '\x7f');
    return m_strDevices.c_str();
}

const char* MacADBDelegates::ListForwards()
{
    if (!m_bLoadSuccessed)
        return nullptr;
    CommandResult result = RunAdb({"forward", "--list"});
    if (!result.bSucceeded)
        return nullptr;
    m_strForwards = std::move(result.strOutput);
    // 0x7f lies above '~', so IsValidSerial rejects a serial that held a NUL instead of accepting
    // the part before it.
    std::replace(m_strForwards.begin(), m_strForwards.end(), '\0', '\x7f');
    return m_strForwards.c_str();
}

// adb forwards have no UDP kind, so this is refused without running the tool.
bool MacADBDelegates::RedirectUdpPort(int, int)
{
    return false;
}

bool MacADBDelegates::RemovePort(int nLocalPort)
{
    if (!m_bLoadSuccessed || !IsValidPort(nLocalPort))
        return false;
    const CommandResult result = RunAdb({"forward", "--remove", "tcp:" + std::to_string(nLocalPort)});
    return result.bSucceeded && result.strOutput.empty();
}

bool MacADBDelegates::RemoveAll()
{
    if (!m_bLoadSuccessed)
        return false;
    const CommandResult result = RunAdb({"forward", "--remove-all"});
    return result.bSucceeded && result.strOutput.empty();
}

// Never returns null: when not loaded or when the command fails, the text is empty. The output is
// not trimmed, so a line end printed by the tool stays in.
const char* MacADBDelegates::GetDeviceName()
{
    m_strDeviceName.clear();
    if (m_bLoadSuccessed)
    {
        const CommandResult result = RunAdb({"shell", "getprop", "persist.sys.device_name"});
        if (result.bSucceeded)
            m_strDeviceName = result.strOutput;
        // The name is handed out as a C string: it ends at the first NUL.
        m_strDeviceName.resize(std::char_traits<char>::length(m_strDeviceName.c_str()));
    }
    return m_strDeviceName.c_str();
}

// Destroys the object, so it must have been created with new, and no pointer to it or to its
// returned texts may be used afterwards.
void MacADBDelegates::Release()
{
    if (m_bLoadSuccessed)
        Unload();
    delete this;
}

// Only sets a flag; a RunAdb in progress notices it at its next wait, about 50 ms later at most,
// kills the tool and reports failure.
void MacADBDelegates::Abort()
{
    m_bAborted = true;
}

MacADBDelegates::CommandResult MacADBDelegates::RunAdb(const std::vector<std::string>& vecArgs)
{
    CommandResult result;
    const bool bListing = !vecArgs.empty() && vecArgs[0] == "devices";
    // After a hang, other commands fail at once instead of each costing the full timeout again.
    // "devices" is let through as the probe that can clear the flag.
    if (m_bAborted || (m_bTimedOut && !bListing))
    {
        qCDebug(lcAdb) << "adb" << (vecArgs.empty() ? "" : vecArgs[0].c_str()) << "not run:"
                       << (m_bAborted ? "shutting down" : "adb hung before");
        return result;
    }

    std::vector<std::string> vecArgv;
    vecArgv.push_back(m_strAdbProgram);
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    // These pointers go into the strings of vecArgv, which must not be changed or destroyed before
    // the spawn. The closing null is how the new program finds the end of its arguments.
    std::vector<char*> vecArgp;
    for (std::string& strArg : vecArgv)
        vecArgp.push_back(strArg.data());
    vecArgp.push_back(nullptr);

    // Close-on-exec keeps both ends out of the tool and of other programs started meanwhile; the
    // copy made as standard output below does not inherit that flag.
    int arrPipe[2];
    if (::pipe2(arrPipe, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The tool must not read the program's input; its output goes to the pipe.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, arrPipe[1], STDOUT_FILENO);
    // Its own process group, so that a tool that hangs can be ended with
    // whatever it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose number is the child's own process id, which is what lets the
    // kill below address -nPid.
    posix_spawnattr_setpgroup(&attr, 0);

    pid_t nPid = -1;
    const int nSpawn = ::posix_spawnp(&nPid, vecArgp[0], &actions, &attr, vecArgp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(arrPipe[1]);
    // The parent's write end is closed by now; while it stayed open, the read loop would never see
    // the end of the output.
    if (nSpawn != 0)
    {
        ::close(arrPipe[0]);
        return result;
    }

    // Read to the end of the output. A tool that has exited is done even if
    // something it started still holds the pipe (a server it forked).
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nTimeoutMs);
    bool bComplete = false;
    bool bOverflow = false;
    bool bExited = false;
    int nStatus = 0;
    char arrChunk[4096];
    for (;;)
    {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (nLeft <= 0 || m_bAborted)
            break;
        pollfd pfd{arrPipe[0], POLLIN, 0};
        // Waits in slices of at most 50 ms so that an abort or an exit is noticed in between: 3000
        // ms left gives 50, 20 left gives 20. Once the tool has exited the wait is 0, which only
        // drains what is already in the pipe.
        const int nReady = ::poll(&pfd, 1, bExited ? 0 : static_cast<int>(std::min<long long>(nLeft, 50)));
        if (nReady < 0 && errno != EINTR)
            break;
        if (nReady == 0)
        {
            if (bExited)
            {
                bComplete = true;   // drained what the tool wrote
                break;
            }
            // This reaps the process and stores its status, so it must happen only once; bExited
            // keeps the code below from waiting for or killing a process id that may already
            // belong to another.
            bExited = ::waitpid(nPid, &nStatus, WNOHANG) == nPid;
            continue;
        }
        if (nReady < 0)
            continue;
        const ssize_t nRead = ::read(arrPipe[0], arrChunk, sizeof(arrChunk));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
        {
            bComplete = nRead == 0;
            break;
        }
        // Checked before appending, so the collected output never grows beyond kMaxOutput; the
        // tool is then killed and the call fails.
        if (result.strOutput.size() + static_cast<size_t>(nRead) > kMaxOutput)
        {
            bOverflow = true;
            break;
        }
        result.strOutput.append(arrChunk, static_cast<size_t>(nRead));
    }
    ::close(arrPipe[0]);

    // The output is closed; the tool gets the rest of its time to exit.
    while (bComplete && !bExited && Clock::now() < deadline && !m_bAborted)
    {
        const pid_t nWaited = ::waitpid(nPid, &nStatus, WNOHANG);
        if (nWaited == nPid)
            bExited = true;
        else if (nWaited < 0 && errno != EINTR)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool bKilled = false;
    if (!bExited)
    {
        // Hung, flooding or shutting down: end it and whatever it started.
        if (!m_bAborted && !bOverflow)
        {
            // Overflow and abort are left out because they do not show that adb hangs; only this
            // flag holds back later commands.
            m_bTimedOut = true;
            qCDebug(lcAdb) << "adb" << vecArgs[0].c_str() << "ended after" << m_nTimeoutMs << "ms";
        }
        ::kill(-nPid, SIGKILL);
        bKilled = true;
        // The blocking wait collects the killed process so that no zombie remains, and is repeated
        // when a signal interrupts it.
        pid_t nWaited;
        do
            nWaited = ::waitpid(nPid, &nStatus, 0);
        while (nWaited < 0 && errno == EINTR);
    }

    result.bSucceeded = bComplete && !bOverflow && !bKilled && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    if (bListing && result.bSucceeded)
        m_bTimedOut = false;   // the tool answers again
    // Partial output is dropped so that a cut-off list is never parsed as a whole one.
    if (!result.bSucceeded)
        result.strOutput.clear();
    return result;
}
