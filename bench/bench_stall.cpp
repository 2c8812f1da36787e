// How long the GUI thread of the real main window stalls while Android
// cameras whose peers misbehave are opened, watched, switched and closed, how
// soon the window shows a lost camera and its picture again, how busy the
// program is while it waits, and how long it takes to shut down.
//
//   QT_QPA_PLATFORM=offscreen build/bin/pavilux-bench-stall-mac [seconds per peer]
//   QT_QPA_PLATFORM=offscreen build/bin/pavilux-bench-stall-win [seconds per peer]
//
// A timer beats every 5 ms on the GUI thread; a stall is the longest gap
// between two beats, minus the 5 ms. The phone is played on loopback: a
// stand-in adb lists a device and "forwards" the usual ports of a free
// region, on which the peers listen directly (a listener whose accept queue
// is full, one that accepts and says nothing, pavilux-devicesim with its
// misbehaviour options). The macOS build also reaches each peer as the
// network camera of the settings dialog. Then the same with an adb that
// hangs: start-up and shut-down times.

#include "ForwardPorts.h"
#include "Globals.h"
#include "IDeviceMgr.h"
#include "Lecternia.h"
#include "LinkTestPeer.h"
#include "Platform/DemoCamera.h"
#include "PlatformDeviceMgr.h"
#include "ScopedEnv.h"
#include "SettingDlg.h"
#include "Settings.h"
#include "VideoView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace
{

constexpr int kBeatMs = 5;

// Nanoseconds this thread has run on a core, and waited for one (the
// scheduler's run delay).
struct SchedTimes
{
    long long nRunNs = 0;
    long long nDelayNs = 0;
};

SchedTimes ThreadSchedTimes()
{
    QFile file("/proc/thread-self/schedstat");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.readAll().split(' ');
    if (fields.size() < 2)
        return {};
    return {fields[0].toLongLong(), fields[1].toLongLong()};
}

class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 nGapNs = m_since.nsecsElapsed();
            m_since.restart();
            const SchedTimes times = ThreadSchedTimes();
            const qint64 nGap = nGapNs / 1000000;
            // Minus the time the thread was ready but had no core: what is
            // left it spent working or waiting on something.
            const qint64 nOwn = (nGapNs - (times.nDelayNs - m_last.nDelayNs)) / 1000000;
            m_nLongest = std::max(m_nLongest, nGap);
            m_nLongestOwn = std::max(m_nLongestOwn, nOwn);
            if (nOwn > s_nWorstOwn)
            {
                // Of the worst gap of the run: how much was work, how much
                // blocked (a join, a lock, a page read from disk).
                s_nWorstOwn = nOwn;
                s_nWorstOwnRun = (times.nRunNs - m_last.nRunNs) / 1000000;
            }
            m_last = times;
        });
        m_since.start();
        m_last = ThreadSchedTimes();
        m_timer.start(kBeatMs);
    }
    void Reset()
    {
        m_since.restart();
        m_last = ThreadSchedTimes();
        m_nLongest = 0;
        m_nLongestOwn = 0;
    }
    // The longest stall since Reset, counting one still going on.
    qint64 Stall() const { return std::max<qint64>(0, std::max(m_nLongest, m_since.elapsed()) - kBeatMs); }
    // The same without the time spent waiting for a core.
    qint64 OwnStall() const { return std::max<qint64>(0, m_nLongestOwn - kBeatMs); }
    // The longest own gap of every heartbeat so far, and the part of it the
    // thread ran on a core.
    static qint64 WorstOwnGap() { return s_nWorstOwn; }
    static qint64 WorstOwnGapRun() { return s_nWorstOwnRun; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    SchedTimes m_last;
    qint64 m_nLongest = 0;
    qint64 m_nLongestOwn = 0;
    static inline qint64 s_nWorstOwn = 0;
    static inline qint64 s_nWorstOwnRun = 0;
};

void Wait(int nMs)
{
    QEventLoop loop;
    QTimer::singleShot(nMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits until fnDone holds; the time it took, or -1.
qint64 WaitUntil(const std::function<bool()>& fnDone, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!fnDone())
    {
        if (timer.elapsed() > nTimeoutMs)
            return -1;
        Wait(10);
    }
    return timer.elapsed();
}

double CpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

sockaddr_in LoopbackAddress(uint16_t uPort)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uPort);
    return addr;
}

// A listening socket on the address, or -1.
int Listen(const sockaddr_in& addr, int nBacklog)
{
    const int nSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int nOne = 1;
    ::setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    if (nSocket >= 0 && ::bind(nSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::listen(nSocket, nBacklog) == 0)
        return nSocket;
    if (nSocket >= 0)
        ::close(nSocket);
    return -1;
}

// A listener on a given loopback port whose accept queue is full: further
// connection attempts get no answer.
class DroppingListener
{
public:
    explicit DroppingListener(uint16_t uPort)
    {
        sockaddr_in addr = LoopbackAddress(uPort);
        m_nListen = Listen(addr, 0);
        m_bOk = m_nListen >= 0;
        for (int i = 0; m_bOk && i < 8; ++i)
        {
            const int nFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(nFiller, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            m_vecFillers.push_back(nFiller);
            pollfd pfd = {nFiller, POLLOUT, 0};
            if (::poll(&pfd, 1, 100) == 0)
                break;
        }
    }
    ~DroppingListener()
    {
        for (int n : m_vecFillers)
            ::close(n);
        ::close(m_nListen);
    }
    bool IsOk() const { return m_bOk; }

private:
    int m_nListen = -1;
    bool m_bOk = false;
    std::vector<int> m_vecFillers;
};

// A listener that accepts (the kernel does) and never says a word.
class SilentListener
{
public:
    explicit SilentListener(uint16_t uPort)
    {
        m_nListen = Listen(LoopbackAddress(uPort), 64);
        m_bOk = m_nListen >= 0;
    }
    ~SilentListener() { ::close(m_nListen); }
    bool IsOk() const { return m_bOk; }

private:
    int m_nListen = -1;
    bool m_bOk = false;
};

class Simulator
{
public:
    bool Start(uint16_t uCommand, uint16_t uVideo, const QStringList& args)
    {
        m_process.setProgram(QCoreApplication::applicationDirPath() + "/pavilux-devicesim");
        m_process.setArguments(QStringList{"--command-port", QString::number(uCommand), "--video-port",
                                           QString::number(uVideo), "--size", "1280x720", "--fps", "30"} + args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        while (!output.contains("ready\n") && timer.elapsed() < 10000 && m_process.state() == QProcess::Running)
        {
            m_process.waitForReadyRead(100);
            output += m_process.readAllStandardOutput();
        }
        return output.contains("ready\n");
    }
    void Stop()
    {
        if (m_process.state() != QProcess::NotRunning)
        {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    ~Simulator() { Stop(); }

private:
    QProcess m_process;
};

struct Peer
{
    const char* pName;
    QStringList simArgs;   // empty name of a listener kind below
    enum Kind { None, Dropping, Silent, Sim } eKind;
};

const Peer kPeers[] = {
    {"nothing listens", {}, Peer::None},
    {"drops connection attempts", {}, Peer::Dropping},
    {"accepts and stays silent", {}, Peer::Silent},
    {"device never answers", {"--silent"}, Peer::Sim},
    {"closes mid-picture", {"--cut-after", "20"}, Peer::Sim},
    {"video stalls", {"--stall-after", "20"}, Peer::Sim},
    {"answers slowly (byte by byte)", {"--byte-by-byte"}, Peer::Sim},
    {"streams 720p30", {}, Peer::Sim},
    // Each unit thousands of 4K pictures: decoding one takes seconds.
    {"4K units of 3000 pictures", {"--size", "4096x2304", "--pictures-per-unit", "3000", "--fps", "5"}, Peer::Sim},
};

QString WriteAdb(const QString& strDir)
{
    const QString strProgram = strDir + "/adb";
    QFile script(strProgram);
    script.open(QIODevice::WriteOnly);
    script.write(R"SH(#!/bin/sh
d=$(dirname "$0")
[ -f "$d/hang" ] && exec sleep 1000
case "$1 $2" in
  devices*) printf 'List of devices attached\n0123456789ABCDEF\tdevice\n\n' ;;
  # Forwards are "made" (the peers listen on the ports themselves) and listed.
  "forward --list") cat "$d/forwards" 2>/dev/null; echo ;;
  "-s "*) echo "$2 $4 $5" >> "$d/forwards"; echo "${4#tcp:}" ;;
esac
exit 0
)SH");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return strProgram;
}

class Bench
{
public:
    Bench(VideoView* pView, int nSeconds) : m_pView(pView), m_nSeconds(nSeconds) {}

    // Opens the camera through the settings dialog's OK, as the user does.
    qint64 Switch(const std::function<void(SettingDlg*)>& fnFill)
    {
        QTimer::singleShot(30, [fnFill] {
            auto* pDialog = qobject_cast<SettingDlg*>(QApplication::activeModalWidget());
            if (!pDialog)
                return;
            fnFill(pDialog);
            pDialog->findChild<QPushButton*>("okButton")->click();
        });
        m_heartbeat.Reset();
        m_pView->OnSetControlHappend(2);
        // The beat after the action, so that its gap is counted.
        Wait(2 * kBeatMs);
        m_nLastOwn = m_heartbeat.OwnStall();
        return m_heartbeat.Stall();
    }
    qint64 m_nLastOwn = 0;

    qint64 SwitchToDevice(const char* pName)
    {
        return Switch([pName](SettingDlg* pDialog) {
            pDialog->findChild<QCheckBox*>("networkCamera")->setChecked(false);
            auto* pBox = pDialog->findChild<QComboBox*>("deviceCB");
            pBox->setCurrentIndex(std::max(0, pBox->findText(QString::fromUtf8(pName))));
        });
    }

    qint64 SwitchToNetwork(uint16_t uCommand, uint16_t uVideo)
    {
        return Switch([uCommand, uVideo](SettingDlg* pDialog) {
            pDialog->findChild<QCheckBox*>("networkCamera")->setChecked(true);
            pDialog->findChild<QLineEdit*>("addrEdit")->setText("127.0.0.1");
            pDialog->findChild<QLineEdit*>("controlPortEdit")->setText(QString::number(uCommand));
            pDialog->findChild<QLineEdit*>("videoPortEdit")->setText(QString::number(uVideo));
        });
    }

    // One peer: open it, watch for a while (the view opens it again as it
    // likes), switch away. Returns false when the peer could not be set up.
    bool RunPeer(const Peer& peer, bool bNetwork, uint16_t uCommand, uint16_t uVideo)
    {
        std::unique_ptr<DroppingListener> pDropping;
        std::unique_ptr<SilentListener> pSilent;
        std::unique_ptr<Simulator> pSim;
        if (peer.eKind == Peer::Dropping)
            pDropping.reset(new DroppingListener(uCommand));
        else if (peer.eKind == Peer::Silent)
            pSilent.reset(new SilentListener(uCommand));
        else if (peer.eKind == Peer::Sim)
        {
            pSim.reset(new Simulator);
            if (!pSim->Start(uCommand, uVideo, peer.simArgs))
                return false;
        }
        // The first dialog after a child process has been started costs Qt
        // some 70 ms of the GUI thread whatever the camera: not counted.
        SwitchToDevice(kDemoName);
        const qint64 nOpen = bNetwork ? SwitchToNetwork(uCommand, uVideo) : SwitchToDevice("[USB Device]");
        const qint64 nOpenOwn = m_nLastOwn;
        m_heartbeat.Reset();
        const double dCpu = CpuSeconds();
        Wait(m_nSeconds * 1000);
        const double dCpuShare = (CpuSeconds() - dCpu) / m_nSeconds;
        const qint64 nWatch = m_heartbeat.Stall();
        const qint64 nWatchOwn = m_heartbeat.OwnStall();
        const bool bSign = m_pView->IsNoSignalShown();
        const qint64 nAway = SwitchToDevice(kDemoName);
        const qint64 nAwayOwn = m_nLastOwn;
        std::printf("| %-7s | %-29s | %4lld / %4lld | %4lld / %4lld | %4lld / %4lld | %5.1f %% | %-3s |\n",
                    bNetwork ? "network" : "USB", peer.pName, static_cast<long long>(nOpenOwn),
                    static_cast<long long>(nOpen), static_cast<long long>(nWatchOwn), static_cast<long long>(nWatch),
                    static_cast<long long>(nAwayOwn), static_cast<long long>(nAway), dCpuShare * 100.0,
                    bSign ? "yes" : "no");
        std::fflush(stdout);
        m_nWorst = std::max({m_nWorst, nOpen, nWatch, nAway});
        m_nWorstOwn = std::max({m_nWorstOwn, nOpenOwn, nWatchOwn, nAwayOwn});
        Wait(300);
        return true;
    }

    // The simulator stopped and started again under the open camera.
    void RunComeBack(bool bNetwork, uint16_t uCommand, uint16_t uVideo)
    {
        auto pSim = std::make_unique<Simulator>();
        if (!pSim->Start(uCommand, uVideo, {}))
        {
            std::printf("simulator did not start\n");
            return;
        }
        SwitchToDevice(kDemoName);
        const qint64 nOpen = bNetwork ? SwitchToNetwork(uCommand, uVideo) : SwitchToDevice("[USB Device]");
        const qint64 nOpenOwn = m_nLastOwn;
        // Stopping and starting the simulator are the bench's own waits:
        // left out of the measured stretches.
        qint64 nWatch = 0;
        qint64 nWatchOwn = 0;
        const auto fnTake = [&] {
            nWatch = std::max(nWatch, m_heartbeat.Stall());
            nWatchOwn = std::max(nWatchOwn, m_heartbeat.OwnStall());
        };
        m_heartbeat.Reset();
        Wait(3000);
        fnTake();
        pSim->Stop();
        m_heartbeat.Reset();
        const qint64 nSign = WaitUntil([this] { return m_pView->IsNoSignalShown(); }, 15000);
        Wait(1000);
        fnTake();
        pSim = std::make_unique<Simulator>();
        const bool bRestarted = pSim->Start(uCommand, uVideo, {});
        m_heartbeat.Reset();
        const qint64 nBack = bRestarted ? WaitUntil([this] { return !m_pView->IsNoSignalShown(); }, 15000) : -1;
        fnTake();
        const qint64 nAway = SwitchToDevice(kDemoName);
        const qint64 nAwayOwn = m_nLastOwn;
        std::printf("| %-7s | sign %5lld ms after the stop | picture %5lld ms after the restart "
                    "| stalls: open %lld / %lld, meanwhile %lld / %lld, away %lld / %lld ms |\n",
                    bNetwork ? "network" : "USB", static_cast<long long>(nSign), static_cast<long long>(nBack),
                    static_cast<long long>(nOpenOwn), static_cast<long long>(nOpen),
                    static_cast<long long>(nWatchOwn), static_cast<long long>(nWatch),
                    static_cast<long long>(nAwayOwn), static_cast<long long>(nAway));
        std::fflush(stdout);
        m_nWorst = std::max({m_nWorst, nOpen, nWatch, nAway});
        m_nWorstOwn = std::max({m_nWorstOwn, nOpenOwn, nWatchOwn, nAwayOwn});
    }

    qint64 Worst() const { return m_nWorst; }
    qint64 WorstOwn() const { return m_nWorstOwn; }

    static constexpr const char* kDemoName = "Demo Document Camera";

private:
    VideoView* m_pView;
    int m_nSeconds;
    Heartbeat m_heartbeat;
    qint64 m_nWorst = 0;
    qint64 m_nWorstOwn = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int nSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    QTemporaryDir dir;
    const QString strAdb = WriteAdb(dir.path());
    ScopedEnv adb("PAVILUX_ADB", strAdb.toUtf8());
    if (!forwardports::UseFreeRegion())
    {
        std::printf("no free region of local ports\n");
        return 1;
    }
    const uint16_t uCommand = forwardports::First(5000);
    const uint16_t uVideo = forwardports::First(5544);
    Platform::EnableDemoCamera(true);

    g_pSettings = new QSettings(dir.path() + "/config.ini", QSettings::IniFormat);
    Settings::Write(Settings::kGroupSetting, Settings::kKeyDevice, QString::fromUtf8(Bench::kDemoName));
    g_pDeviceMgr = CreatePlatformDeviceMgr();
    Lecternia* pWindow = new Lecternia();
    pWindow->show();
    VideoView* pView = pWindow->findChild<VideoView*>();
    std::printf("%s, %d s per peer; stalls in ms (longest gap of a %d ms heartbeat, minus %d ms), each as\n"
                "\"own / wall\": own leaves out the time the GUI thread waited for a core on this busy machine\n\n",
                kWindowsBuild ? "pavilux-win" : "pavilux-mac", nSeconds, kBeatMs, kBeatMs);
    std::printf("| camera  | peer                          | open        | watch       | away        | CPU     | sign|\n");
    std::printf("|---------|-------------------------------|-------------|-------------|-------------|---------|-----|\n");

    Bench bench(pView, nSeconds);
    Wait(500);
    for (const bool bNetwork : {false, true})
    {
        if (bNetwork && kWindowsBuild)
            continue;   // the Windows build has no network camera
        for (const Peer& peer : kPeers)
            if (!bench.RunPeer(peer, bNetwork, uCommand, uVideo))
                std::printf("| %s: could not set up\n", peer.pName);
    }
    std::printf("\n");
    for (const bool bNetwork : {false, true})
        if (!bNetwork || !kWindowsBuild)
            bench.RunComeBack(bNetwork, uCommand, uVideo);

    // Shut-down as main does it, with an Android camera open.
    Simulator sim;
    sim.Start(uCommand, uVideo, {});
    bench.SwitchToDevice("[USB Device]");
    Wait(1500);
    QElapsedTimer timer;
    timer.start();
    delete pWindow;
    delete g_pDeviceMgr;
    g_pDeviceMgr = nullptr;
    const qint64 nExit = timer.elapsed();
    std::printf("\nshut-down with a streaming camera: %lld ms\n", static_cast<long long>(nExit));
    sim.Stop();

    // The same while the camera decodes a unit of thousands of 4K pictures.
    Simulator manySim;
    manySim.Start(uCommand, uVideo, {"--size", "4096x2304", "--pictures-per-unit", "3000", "--fps", "5"});
    // The phone is the stored choice now: the new window opens it.
    g_pDeviceMgr = CreatePlatformDeviceMgr();
    pWindow = new Lecternia();
    pWindow->show();
    Wait(nSeconds * 1000);
    timer.restart();
    delete pWindow;
    delete g_pDeviceMgr;
    g_pDeviceMgr = nullptr;
    std::printf("shut-down while 4K units of 3000 pictures are decoded: %lld ms\n",
                static_cast<long long>(timer.elapsed()));
    manySim.Stop();

    // The worst gap so far; start-up below waits for the first scan on purpose.
    const qint64 nWorstGap = std::max<qint64>(0, Heartbeat::WorstOwnGap() - kBeatMs);
    const qint64 nWorstGapRun = Heartbeat::WorstOwnGapRun();

    // An adb that hangs: start-up waits for the first scan only so long, and
    // shut-down ends the command that runs.
    QFile(dir.path() + "/hang").open(QIODevice::WriteOnly);
    timer.restart();
    g_pDeviceMgr = CreatePlatformDeviceMgr();
    pWindow = new Lecternia();
    pWindow->show();
    const qint64 nStart = timer.elapsed();
    // From after the new window's first paint, which costs the same with any adb.
    Wait(300);
    Heartbeat heartbeat;
    Wait(nSeconds * 1000);
    const qint64 nHungStall = heartbeat.Stall();
    const qint64 nHungOwn = heartbeat.OwnStall();
    timer.restart();
    delete pWindow;
    delete g_pDeviceMgr;
    g_pDeviceMgr = nullptr;
    const qint64 nHungExit = timer.elapsed();
    std::printf("adb hangs: start-up %lld ms, longest stall %lld / %lld ms over %d s, shut-down %lld ms\n",
                static_cast<long long>(nStart), static_cast<long long>(nHungOwn), static_cast<long long>(nHungStall),
                nSeconds, static_cast<long long>(nHungExit));
    std::printf("longest stall of all camera phases: %lld / %lld ms\n", static_cast<long long>(bench.WorstOwn()),
                static_cast<long long>(bench.Worst()));
    std::printf("longest stall of the camera phases and shut-down, own: %lld ms, %lld ms of it running on a core,"
                " the rest blocked\n",
                static_cast<long long>(nWorstGap), static_cast<long long>(nWorstGapRun));
    delete g_pSettings;
    g_pSettings = nullptr;
    return 0;
}
