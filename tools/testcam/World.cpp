// The process's view of the test camera folder: which cameras are plugged,
// their sysfs and /dev entries, the open camera files, the log, and the
// watcher that applies changes to the folder.

#include "TestCam.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace testcam
{
namespace
{
constexpr int kVideoMajor = 81;
// Descriptors from 65536 up have no bit and count as not ours.
constexpr int kFdBits = 1 << 16;

std::atomic<World*> g_pWorld{nullptr};
std::mutex g_initMutex;
std::atomic<bool> g_bInert{false};
std::atomic<uint64_t> g_arrFdBits[kFdBits / 64];

// Guards g_mapMappings; g_nMappings repeats the map's size so that UnregisterMapping can look at
// it without the lock.
std::mutex g_mapMutex;
std::map<uintptr_t, std::shared_ptr<std::atomic<int>>> g_mapMappings;
std::atomic<int> g_nMappings{0};

// The link targets in AddCameraEntries spell this folder out again in relative form, so both must
// change together.
const char* const kHcd = "/sys/devices/platform/dummy_hcd.0";

// *pbOk tells a missing file from an empty one. Apply depends on it: no cameras file means one
// default camera, an empty file means none.
std::string ReadWhole(const std::string& strPath, bool* pbOk)
{
    std::string strData;
    const int nFd = Real().open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    *pbOk = nFd >= 0;
    if (nFd < 0)
        return strData;
    char arr[4096];
    ssize_t n;
    while ((n = Real().read(nFd, arr, sizeof(arr))) > 0)
        strData.append(arr, static_cast<size_t>(n));
    Real().close(nFd);
    return strData;
}

// Asks the real file system only, so our own virtual nodes do not show up here.
bool Exists(const std::string& strPath)
{
    return Real().access(strPath.c_str(), F_OK) == 0;
}

std::string Hex4(unsigned n)
{
    char sz[8];
    std::snprintf(sz, sizeof(sz), "%04x", n & 0xFFFF);
    return sz;
}

// Words without "=" and unknown keys are skipped, and a key that is not given keeps its default
// from CameraConfig.
std::vector<CameraConfig> ParseConfig(const std::string& strText)
{
    std::vector<CameraConfig> vecCameras;
    std::istringstream lines(strText);
    std::string strLine;
    int nLine = 0;
    while (std::getline(lines, strLine))
    {
        const size_t nStart = strLine.find_first_not_of(" \t");
        if (nStart == std::string::npos || strLine[nStart] == '#')
            continue;
        ++nLine;
        CameraConfig config;
        // Blank and comment lines do not count, but lines that name their own port do: the third
        // camera line without usb= becomes 9-3.
        config.strUsb = "9-" + std::to_string(nLine);
        // No preference: Plug then searches from 0.
        config.nVideo = -1;
        std::istringstream words(strLine);
        std::string strWord;
        while (words >> strWord)
        {
            const size_t nEq = strWord.find('=');
            if (nEq == std::string::npos)
                continue;
            const std::string strKey = strWord.substr(0, nEq);
            const std::string strValue = strWord.substr(nEq + 1);
            // The word loop stops at blanks, so for "name=UVC Test Camera" strValue is "UVC" and
            // the rest of the line, with its leading blank, is put back behind it.
            if (strKey == "name")
            {
                std::string strRest;
                std::getline(words, strRest);
                config.strName = strValue + strRest;
                break;
            }
            if (strKey == "usb")
                config.strUsb = strValue;
            else if (strKey == "video")
                config.nVideo = std::atoi(strValue.c_str());
            else if (strKey == "vid")
                config.nVendor = static_cast<uint16_t>(std::strtoul(strValue.c_str(), nullptr, 16));
            else if (strKey == "pid")
                config.nProduct = static_cast<uint16_t>(std::strtoul(strValue.c_str(), nullptr, 16));
            else if (strKey == "formats")
            {
                // Naming the formats replaces both defaults: formats=mjpeg switches YUYV off.
                config.bMjpeg = strValue.find("mjpeg") != std::string::npos;
                config.bYuyv = strValue.find("yuyv") != std::string::npos;
            }
            else if (strKey == "xu")
                config.nXuUnit = std::atoi(strValue.c_str());
            else if (strKey == "selectors")
            {
                // The list replaces the default selectors instead of adding to them.
                config.vecSelectors.clear();
                std::istringstream list(strValue);
                std::string strItem;
                while (std::getline(list, strItem, ','))
                    if (!strItem.empty())
                        config.vecSelectors.push_back(std::atoi(strItem.c_str()));
            }
            else if (strKey == "controls")
                ParseStdControls(strValue, &config.uControls);
            else if (strKey == "zoomrange")
                ParseStdRange(strValue, 0, 0xFFFF, &config.zoomRange);  // wObjectiveFocalLength
            else if (strKey == "focusrange")
                ParseStdRange(strValue, 0, 0xFFFF, &config.focusRange);  // wFocusAbsolute
            else if (strKey == "brightnessrange")
                ParseStdRange(strValue, -0x8000, 0x7FFF, &config.brightnessRange);  // signed wBrightness
            else if (strKey == "focusauto")
                config.bFocusAuto = strValue != "0";
            else if (strKey == "fps")
                config.nFps = std::max(1, std::atoi(strValue.c_str()));
        }
        // A camera without a format is left out, which for Apply is the same as a line that was
        // deleted.
        if (config.bMjpeg || config.bYuyv)
            vecCameras.push_back(config);
    }
    return vecCameras;
}

void OnForkChild()
{
    // The threads did not come along; nothing here may be touched until the
    // child runs another program (which loads this library afresh).
    g_bInert = true;
}
} // namespace

// One atomic load without a lock, cheap enough to ask for every descriptor. Descriptor 70, for
// example, is bit 6 of word 1. A set bit is only a hint, as the handle map changes at a slightly
// different moment; FindHandle has the final word.
bool FdMaybeOurs(int nFd)
{
    return nFd >= 0 && nFd < kFdBits && (g_arrFdBits[nFd / 64].load(std::memory_order_relaxed) >> (nFd % 64)) & 1u;
}

void MarkFd(int nFd, bool bOurs)
{
    if (nFd < 0 || nFd >= kFdBits)
        return;
    // 64 descriptors share a word, so the bit is changed with an atomic OR or AND; a plain store
    // could undo another thread's change to a neighbour.
    const uint64_t nBit = uint64_t(1) << (nFd % 64);
    if (bOurs)
        g_arrFdBits[nFd / 64].fetch_or(nBit);
    else
        g_arrFdBits[nFd / 64].fetch_and(~nBit);
}

// The count is not raised here although UnregisterMapping lowers it, so the caller must already
// have counted the mapping.
void RegisterMapping(void* pAddress, std::shared_ptr<std::atomic<int>> pCount)
{
    std::lock_guard<std::mutex> lock(g_mapMutex);
    g_mapMappings[reinterpret_cast<uintptr_t>(pAddress)] = std::move(pCount);
    g_nMappings = static_cast<int>(g_mapMappings.size());
}

void UnregisterMapping(void* pAddress)
{
    // Leaves without the lock while no camera buffer is mapped, so that ordinary munmap calls cost
    // next to nothing.
    if (g_nMappings.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> lock(g_mapMutex);
    auto it = g_mapMappings.find(reinterpret_cast<uintptr_t>(pAddress));
    if (it == g_mapMappings.end())
        return;
    // Lowered before the erase, which ends the iterator and may release the last reference to the
    // counter.
    --*it->second;
    g_mapMappings.erase(it);
    g_nMappings = static_cast<int>(g_mapMappings.size());
}

// Reads the pointer instead of calling Get, so that logging does not create the World; without one
// the line is dropped.
void WriteLog(const std::string& strLine)
{
    if (World* pWorld = g_pWorld.load())
        pWorld->Log(strLine);
}

bool World::Inert()
{
    return g_bInert.load(std::memory_order_relaxed);
}

// Creates the World on first use and does not delete it afterwards. In a forked child it still
// returns a World made before the fork, so callers have to ask Inert as well.
World* World::Get()
{
    // Pairs with the release store below: a thread that sees the pointer also sees the constructed
    // object.
    World* pWorld = g_pWorld.load(std::memory_order_acquire);
    if (pWorld || Inert())
        return pWorld;
    const char* pDir = getenv("PAVILUX_TESTCAM");
    if (!pDir || !*pDir)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_initMutex);
    // Another thread may have created the World while this one waited for the lock.
    pWorld = g_pWorld.load();
    if (!pWorld)
    {
        static bool s_bAtFork = false;
        if (!s_bAtFork)
        {
            pthread_atfork(nullptr, nullptr, OnForkChild);
            s_bAtFork = true;
        }
        pWorld = new World(pDir);
        // Published before Apply, so that a call in there which comes back to Get returns at the
        // first check instead of locking g_initMutex a second time and hanging.
        g_pWorld.store(pWorld, std::memory_order_release);
        pWorld->Apply();
        // The folder has been watched since the constructor, so a change made during the first
        // Apply is waiting in the inotify queue and is not lost.
        pWorld->m_watcher = std::thread(&World::Watch, pWorld);
        pWorld->m_watcher.detach();
    }
    return pWorld;
}

World::World(const std::string& strDir) : m_strDir(strDir)
{
    // The log and the watch need the folder. Failure is ignored since it usually exists already;
    // missing parent folders are not created.
    mkdir(m_strDir.c_str(), 0755);
    // Several processes write to this log; O_APPEND puts each write at the current end.
    m_nLogFd = Real().open((m_strDir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    m_nInotifyFd = inotify_init1(IN_CLOEXEC);
    if (m_nInotifyFd >= 0)
        inotify_add_watch(m_nInotifyFd, m_strDir.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE);
    // The parents become overlays too, so the rest of /sys and /dev stays visible. Below these
    // folders the camera entries are purely virtual.
    for (const char* pDirPath : {"/sys/class/video4linux", "/sys/bus/usb/devices", "/sys/bus/usb/drivers/uvcvideo",
                                 "/sys/devices/platform", "/sys/dev/char", "/dev"})
        m_vfs.AddOverlayDir(pDirPath);
}

// Plug and UnplugCamera call this with m_mutex held, so it must not take that lock.
void World::Log(const std::string& strLine)
{
    if (m_nLogFd < 0)
        return;
    // Built first and written in one call, so that lines of different processes do not mix.
    const std::string strOut = std::to_string(getpid()) + " " + strLine + "\n";
    Real().write(m_nLogFd, strOut.data(), strOut.size());
}

// Runs in its own detached thread until reading fails or the process turns inert.
void World::Watch()
{
    if (m_nInotifyFd < 0)
        return;
    alignas(inotify_event) char arrBuffer[4096];
    for (;;)
    {
        const ssize_t n = Real().read(m_nInotifyFd, arrBuffer, sizeof(arrBuffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || Inert())
            return;
        bool bRelevant = false;
        for (ssize_t nPos = 0; nPos < n;)
        {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(arrBuffer + nPos);
            // The kernel pads the name with zero bytes; taking it as a C string cuts them off. An
            // event without a name has length 0.
            const std::string strName = pEvent->len ? pEvent->name : "";
            // ".unplugged" has 10 characters, so a longer name has a port in front. Changes to the
            // log and to the controls files are of no interest here.
            if (strName == "cameras" ||
                (strName.size() > 10 && strName.compare(strName.size() - 10, 10, ".unplugged") == 0))
                bRelevant = true;
            // The length includes the padding, so this lands exactly on the next event.
            nPos += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
        // One Apply serves the whole batch: it reads the folder's state afresh and does not depend
        // on which events came.
        if (bRelevant)
            Apply();
    }
}

// Compares the folder with the plugged cameras and changes only what differs, so it can be
// repeated at will. Both the first Get and the watcher call it.
void World::Apply()
{
    bool bOk = false;
    const std::string strText = ReadWhole(m_strDir + "/cameras", &bOk);
    std::vector<CameraConfig> vecWanted;
    if (bOk)
    {
        vecWanted = ParseConfig(strText);
    }
    else
    {
        CameraConfig config;
        vecWanted.push_back(config);
    }
    // Held for the whole change, so that path lookups from other threads see the cameras before or
    // after it, not in between.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unplug what is gone from the list, changed, or marked unplugged.
    std::vector<std::string> vecUnplug;
    // Collected first because UnplugCamera erases from the map this loop walks.
    for (const auto& entry : m_mapPlugged)
    {
        auto it = std::find_if(vecWanted.begin(), vecWanted.end(),
                               [&](const CameraConfig& c) { return c.strUsb == entry.first; });
        // A changed line counts as unplugging: fps=30 turned into fps=15 removes the camera here
        // and plugs a new one below.
        if (it == vecWanted.end() || !(*it == entry.second->Config()) ||
            Exists(m_strDir + "/" + entry.first + ".unplugged"))
            vecUnplug.push_back(entry.first);
    }
    for (const std::string& strUsb : vecUnplug)
        UnplugCamera(strUsb);
    // When two lines name the same port the first one wins, as the port is taken by the time the
    // second is reached.
    for (const CameraConfig& config : vecWanted)
        if (!m_mapPlugged.count(config.strUsb) && !Exists(m_strDir + "/" + config.strUsb + ".unplugged"))
            Plug(config);
    m_bApplied = true;
}

// The lowest usable number from nFrom up. nSkip is a number already chosen but not yet entered in
// m_mapNodes. The caller holds m_mutex.
int World::FreeNumber(int nFrom, int nSkip) const
{
    for (int n = std::max(0, nFrom);; ++n)
    {
        if (n == nSkip)
            continue;
        auto it = m_mapNodes.find(n);
        // An expired entry belongs to a camera that no longer exists; its number is free and Plug
        // overwrites the entry.
        if (it != m_mapNodes.end() && !it->second.first.expired())
            continue;
        if (Exists("/dev/video" + std::to_string(n)))
            continue;  // a real node: leave it alone
        return n;
    }
}

// The caller holds m_mutex and has checked that the port is free.
void World::Plug(const CameraConfig& config)
{
    // The lowest free numbers, as the V4L2 core hands them out; a number is
    // taken until the last file of the camera that had it is closed.
    const int nVideo = FreeNumber(config.nVideo < 0 ? 0 : config.nVideo, -1);
    // Above the capture node but not always next to it: with real nodes video0 and video2 the
    // camera gets video1 and video3.
    const int nMeta = FreeNumber(nVideo + 1, nVideo);
    auto pCamera = std::make_shared<Camera>(config, nVideo, nMeta, m_strDir);
    // This reference keeps the camera alive while it is plugged, and open handles do so after
    // that. m_mapNodes holds it weakly, so that the numbers come free when the last owner lets go.
    m_mapPlugged[config.strUsb] = pCamera;
    m_mapNodes[nVideo] = {pCamera, false};
    m_mapNodes[nMeta] = {pCamera, true};
    m_vecInstances.push_back(pCamera);
    AddCameraEntries(pCamera);
    if (m_bApplied)  // a process that starts finds its cameras plugged already
        Log("plug " + config.strUsb + " video" + std::to_string(nVideo) + " video" + std::to_string(nMeta));
}

void World::UnplugCamera(const std::string& strUsb)
{
    auto it = m_mapPlugged.find(strUsb);
    if (it == m_mapPlugged.end())
        return;
    // A copy, since erasing the map entry drops the reference that it holds.
    CameraRef pCamera = it->second;
    m_mapPlugged.erase(it);
    // The paths vanish before the camera is told, so a new lookup no longer finds it. Unplug runs
    // under m_mutex and must not call a World method that takes it.
    RemoveCameraEntries(pCamera);
    pCamera->Unplug();
    Log("unplug " + strUsb);
}

// Builds the device's folder first and then the links that lead to it. The caller holds m_mutex.
// Attribute values end in a newline, as in sysfs.
void World::AddCameraEntries(const CameraRef& pCamera)
{
    const CameraConfig& config = pCamera->Config();
    const std::string strUsb = config.strUsb;
    // Port 9-1 gives bus "9" and device path "1".
    const std::string strBus = strUsb.substr(0, strUsb.find('-'));
    const std::string strDevPath = strUsb.substr(strUsb.find('-') + 1);
    // Cameras on the same bus share the hub folder; its files are simply written again for each of
    // them.
    const std::string strHub = std::string(kHcd) + "/usb" + strBus;
    const std::string strDevice = strHub + "/" + strUsb;

    // The root hub of the dummy host controller.
    m_vfs.AddFile(strHub + "/idVendor", "1d6b\n");
    m_vfs.AddFile(strHub + "/idProduct", "0002\n");
    m_vfs.AddFile(strHub + "/product", "Dummy host controller\n");
    m_vfs.AddFile(strHub + "/busnum", strBus + "\n");
    // Link targets are relative, as in sysfs, and count from the link's own folder: three steps up
    // from /sys/bus/usb/devices is /sys.
    m_vfs.AddLink("/sys/bus/usb/devices/usb" + strBus, "../../../devices/platform/dummy_hcd.0/usb" + strBus);

    m_vfs.AddFile(strDevice + "/idVendor", Hex4(config.nVendor) + "\n");
    m_vfs.AddFile(strDevice + "/idProduct", Hex4(config.nProduct) + "\n");
    m_vfs.AddFile(strDevice + "/bcdDevice", "0100\n");
    m_vfs.AddFile(strDevice + "/manufacturer", "Pavilux\n");
    m_vfs.AddFile(strDevice + "/product", config.strName + "\n");
    // These three values are the USB code for a device whose interfaces are grouped into
    // functions, as UVC cameras use it.
    m_vfs.AddFile(strDevice + "/bDeviceClass", "ef\n");
    m_vfs.AddFile(strDevice + "/bDeviceSubClass", "02\n");
    m_vfs.AddFile(strDevice + "/bDeviceProtocol", "01\n");
    m_vfs.AddFile(strDevice + "/bNumConfigurations", "1\n");
    m_vfs.AddFile(strDevice + "/bConfigurationValue", "1\n");
    // The kernel pads this number to two places, hence the blank; version and bAlternateSetting
    // have it for the same reason.
    m_vfs.AddFile(strDevice + "/bNumInterfaces", " 2\n");
    m_vfs.AddFile(strDevice + "/busnum", strBus + "\n");
    m_vfs.AddFile(strDevice + "/devnum", "2\n");
    m_vfs.AddFile(strDevice + "/devpath", strDevPath + "\n");
    m_vfs.AddFile(strDevice + "/speed", "480\n");
    m_vfs.AddFile(strDevice + "/version", " 2.00\n");
    m_vfs.AddFile(strDevice + "/authorized", "1\n");
    const std::vector<uint8_t>& vecDescriptors = pCamera->Descriptors();
    // Binary data: it is copied by range because a zero byte would end a C string.
    m_vfs.AddFile(strDevice + "/descriptors", std::string(vecDescriptors.begin(), vecDescriptors.end()));
    m_vfs.AddLink("/sys/bus/usb/devices/" + strUsb, "../../../devices/platform/dummy_hcd.0/usb" + strBus + "/" + strUsb);

    // Interface 0 is video control, interface 1 video streaming.
    const char* arrSubClass[2] = {"01\n", "02\n"};
    const char* arrEndpoints[2] = {"01\n", "01\n"};
    for (int i = 0; i < 2; ++i)
    {
        const std::string strName = strUsb + ":1." + std::to_string(i);
        const std::string strIf = strDevice + "/" + strName;
        m_vfs.AddFile(strIf + "/bInterfaceClass", "0e\n");
        m_vfs.AddFile(strIf + "/bInterfaceSubClass", arrSubClass[i]);
        m_vfs.AddFile(strIf + "/bInterfaceProtocol", "00\n");
        m_vfs.AddFile(strIf + "/bInterfaceNumber", "0" + std::to_string(i) + "\n");
        m_vfs.AddFile(strIf + "/bAlternateSetting", " 0\n");
        m_vfs.AddFile(strIf + "/bNumEndpoints", arrEndpoints[i]);
        // Repeats the attributes above and must change with them. Camera 1209:0001 gets, for
        // interface 0, usb:v1209p0001d0100dcEFdsc02dp01ic0Eisc01ip00in00.
        m_vfs.AddFile(strIf + "/modalias", "usb:v" + Hex4(config.nVendor) + "p" + Hex4(config.nProduct) +
                                                 "d0100dcEFdsc02dp01ic0Eisc0" + std::to_string(i + 1) + "ip00in0" +
                                                 std::to_string(i) + "\n");
        // Six steps up from the interface folder is /sys. The driver folder gets the link back to
        // the interface further down.
        m_vfs.AddLink(strIf + "/driver", "../../../../../../bus/usb/drivers/uvcvideo");
        m_vfs.AddLink("/sys/bus/usb/devices/" + strName,
                      "../../../devices/platform/dummy_hcd.0/usb" + strBus + "/" + strUsb + "/" + strName);
        m_vfs.AddLink("/sys/bus/usb/drivers/uvcvideo/" + strName,
                      "../../../../devices/platform/dummy_hcd.0/usb" + strBus + "/" + strUsb + "/" + strName);
    }

    // uvcvideo hangs both nodes on the video-control interface.
    const std::string strControl = strUsb + ":1.0";
    const std::string strV4l = strDevice + "/" + strControl + "/video4linux";
    // The order matters: the position becomes the index attribute, 0 for capture and 1 for
    // metadata.
    const int arrNodes[2] = {pCamera->VideoNumber(), pCamera->MetaNumber()};
    for (int i = 0; i < 2; ++i)
    {
        const std::string strNode = "video" + std::to_string(arrNodes[i]);
        const std::string strDir = strV4l + "/" + strNode;
        const std::string strDev = std::to_string(kVideoMajor) + ":" + std::to_string(arrNodes[i]);
        m_vfs.AddFile(strDir + "/name", config.strName + "\n");
        m_vfs.AddFile(strDir + "/index", std::to_string(i) + "\n");
        m_vfs.AddFile(strDir + "/dev", strDev + "\n");
        m_vfs.AddFile(strDir + "/uevent", "MAJOR=81\nMINOR=" + std::to_string(arrNodes[i]) + "\nDEVNAME=" + strNode + "\n");
        // Leads from the video node back to its USB interface: three steps up is the device
        // folder, then down again.
        m_vfs.AddLink(strDir + "/device", "../../../" + strControl);
        m_vfs.AddLink(strDir + "/subsystem", "../../../../../../../../class/video4linux");
        // Written from /sys. Both folders that link to it lie two levels below /sys, so the same
        // "../../" fits both.
        const std::string strTarget = "devices/platform/dummy_hcd.0/usb" + strBus + "/" + strUsb + "/" + strControl +
                                      "/video4linux/" + strNode;
        m_vfs.AddLink("/sys/class/video4linux/" + strNode, "../../" + strTarget);
        m_vfs.AddLink("/sys/dev/char/" + strDev, "../../" + strTarget);
        // The minor number is the node number; OpenNode uses it to find the camera in m_mapNodes.
        m_vfs.AddChar("/dev/" + strNode, makedev(kVideoMajor, static_cast<unsigned>(arrNodes[i])));
    }
}

// Must mirror AddCameraEntries: a link added there and forgotten here would dangle after
// unplugging. The shared root hub stays.
void World::RemoveCameraEntries(const CameraRef& pCamera)
{
    const std::string strUsb = pCamera->Config().strUsb;
    const std::string strBus = strUsb.substr(0, strUsb.find('-'));
    // Takes the interfaces and their video4linux folders along; only the links and nodes outside
    // this folder are left to remove.
    m_vfs.Remove(std::string(kHcd) + "/usb" + strBus + "/" + strUsb);
    m_vfs.Remove("/sys/bus/usb/devices/" + strUsb);
    for (int i = 0; i < 2; ++i)
    {
        const std::string strName = strUsb + ":1." + std::to_string(i);
        m_vfs.Remove("/sys/bus/usb/devices/" + strName);
        m_vfs.Remove("/sys/bus/usb/drivers/uvcvideo/" + strName);
    }
    for (int nNode : {pCamera->VideoNumber(), pCamera->MetaNumber()})
    {
        m_vfs.Remove("/sys/class/video4linux/video" + std::to_string(nNode));
        m_vfs.Remove("/sys/dev/char/" + std::to_string(kVideoMajor) + ":" + std::to_string(nNode));
        m_vfs.Remove("/dev/video" + std::to_string(nNode));
    }
}

// The result shares ownership of its node, so it stays usable after the lock is released, even if
// the camera is unplugged meanwhile.
VfsLookup World::Lookup(const char* pPath, bool bFollowLast)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vfs.Resolve(pPath, bFollowLast);
}

// For Virtual results only; the others carry no node.
void World::StatNode(const VfsLookup& lookup, struct stat* pStat)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vfs.FillStat(lookup.pNode, pStat);
}

// A copy, sorted by name, that later plugging does not disturb. Real entries of an overlay folder
// are not included.
std::vector<std::pair<std::string, VfsNode::Kind>> World::ListNode(const VfsLookup& lookup)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<std::string, VfsNode::Kind>> vecEntries;
    for (const auto& child : lookup.pNode->mapChildren)
        vecEntries.emplace_back(child.first, child.second->eKind);
    return vecEntries;
}

// Takes a Virtual lookup and returns a descriptor, or -1 with errno set. The node is read without
// the lock, which works because its kind and data stay as they were when it was added.
int World::OpenNode(const VfsLookup& lookup, int nFlags)
{
    const VfsNodeRef& pNode = lookup.pNode;
    const int nAccess = nFlags & O_ACCMODE;
    // The node exists, so exclusive creation has to fail; O_CREAT alone has nothing to do.
    if ((nFlags & O_CREAT) && (nFlags & O_EXCL))
    {
        errno = EEXIST;
        return -1;
    }
    switch (pNode->eKind)
    {
    case VfsNode::Kind::Link:
        errno = ELOOP;  // O_NOFOLLOW on a link
        return -1;
    case VfsNode::Kind::Dir:
        // The folder may exist for real, so the program gets a descriptor of the real one.
        if (pNode->bOverlay && (nAccess == O_RDONLY))
            return Real().open(lookup.strPath.c_str(), nFlags);
        errno = nAccess == O_RDONLY ? EACCES : EISDIR;
        return -1;
    case VfsNode::Kind::File:
    {
        if (nFlags & O_DIRECTORY)
        {
            errno = ENOTDIR;
            return -1;
        }
        // The attributes here have no store method.
        if (nAccess != O_RDONLY)
        {
            errno = EACCES;
            return -1;
        }
        // A memory file is a genuine descriptor, so read and lseek work on it without our help. It
        // holds the contents as they were at this moment.
        const int nFd = memfd_create("sysfs", (nFlags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
        if (nFd < 0)
            return -1;
        size_t nDone = 0;
        while (nDone < pNode->strData.size())
        {
            const ssize_t n = Real().write(nFd, pNode->strData.data() + nDone, pNode->strData.size() - nDone);
            if (n <= 0)
                break;
            nDone += static_cast<size_t>(n);
        }
        // Writing left the position at the end, where the program's first read would find nothing.
        lseek(nFd, 0, SEEK_SET);
        return nFd;
    }
    case VfsNode::Kind::Char:
    {
        if (nFlags & O_DIRECTORY)
        {
            errno = ENOTDIR;
            return -1;
        }
        CameraRef pCamera;
        bool bMeta = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_mapNodes.find(static_cast<int>(minor(pNode->nRdev)));
            if (it != m_mapNodes.end())
            {
                pCamera = it->second.first.lock();
                bMeta = it->second.second;
            }
        }
        // The lookup may be older than an unplugging. The camera is then either destroyed, or
        // marked as gone while another handle keeps it alive.
        if (!pCamera || pCamera->Gone())
        {
            errno = ENODEV;
            return -1;
        }
        int nEventFlags = 0;
        if (nFlags & O_NONBLOCK)
            nEventFlags |= EFD_NONBLOCK;
        if (nFlags & O_CLOEXEC)
            nEventFlags |= EFD_CLOEXEC;
        // Gives the program a real descriptor number that it can pass to poll. The counter starts
        // at 0, so it is not readable at first.
        const int nFd = eventfd(0, nEventFlags);
        if (nFd < 0)
            return -1;
        auto pHandle = std::make_shared<Handle>();
        pHandle->pCamera = pCamera;
        pHandle->bMeta = bMeta;
        pHandle->nFd = nFd;
        {
            // Entered in the map before the bit is set, so that a thread which sees the bit finds
            // the handle.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_mapHandles[nFd] = pHandle;
        }
        MarkFd(nFd, true);
        pCamera->AddHandle(pHandle);
        Log("open " + lookup.strPath);
        return nFd;
    }
    }
    // Each kind returns above; this only covers a value outside the enum.
    errno = ENOENT;
    return -1;
}

HandleRef World::FindHandle(int nFd)
{
    // Spares the lock for descriptors that are not cameras.
    if (!FdMaybeOurs(nFd))
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapHandles.find(nFd);
    return it == m_mapHandles.end() ? nullptr : it->second;
}

bool World::IsOurs(int nFd) const
{
    return FdMaybeOurs(nFd);
}

void World::CloseHandle(int nFd)
{
    HandleRef pHandle;
    {
        // Finding and erasing under one lock means that of two threads closing the same descriptor
        // only one goes on.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapHandles.find(nFd);
        if (it == m_mapHandles.end())
            return;
        pHandle = it->second;
        m_mapHandles.erase(it);
    }
    MarkFd(nFd, false);
    // Called without m_mutex; pHandle keeps the handle and its camera alive until the log line is
    // written. If the camera was unplugged earlier, dropping the last handle frees its node
    // numbers.
    pHandle->pCamera->CloseHandle(pHandle);
    Log("close video" + std::to_string(pHandle->bMeta ? pHandle->pCamera->MetaNumber()
                                                      : pHandle->pCamera->VideoNumber()));
}
} // namespace testcam
