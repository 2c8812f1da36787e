#pragma once

// For tests that run with the test camera preloaded (LD_PRELOAD set by
// CTest, see tools/testcam/TestCam.h): a folder of their own that switches
// it on, the cameras it shows, unplugging and replugging, its log, and the
// CPU time the process spends.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

class TestCamFolder
{
public:
    // Switches the test camera on for this process; call it before anything
    // looks at the devices. Only one folder per process.
    TestCamFolder()
    {
        qputenv("PAVILUX_TESTCAM", m_dir.path().toUtf8());
    }
    ~TestCamFolder()
    {
        // The preload keeps its log open: nothing but the folder's files remain.
        m_dir.remove();
    }

    static bool Preloaded() { return qgetenv("LD_PRELOAD").contains("libpavilux-testcam"); }
    QString Path() const { return m_dir.path(); }

    // One camera per line (see TestCam.h); waits until the nodes named in
    // vecNodes exist. Every camera is plugged in afterwards.
    bool SetCameras(const QString& strCameras, const QStringList& vecNodes)
    {
        for (const QString& strFile : QDir(m_dir.path()).entryList({"*.unplugged"}, QDir::Files))
            QFile::remove(m_dir.path() + "/" + strFile);
        QSaveFile file(m_dir.path() + "/cameras");
        if (!file.open(QIODevice::WriteOnly) || file.write(strCameras.toUtf8()) < 0 || !file.commit())
            return false;
        return WaitForNodes(vecNodes, true);
    }

    // Unplugs the camera on a USB port (e.g. "9-1") and waits until its
    // capture node is gone.
    bool Unplug(const QString& strPort, const QString& strNode)
    {
        QFile file(m_dir.path() + "/" + strPort + ".unplugged");
        return file.open(QIODevice::WriteOnly) && (file.close(), WaitForNodes({strNode}, false));
    }
    bool Replug(const QString& strPort, const QString& strNode)
    {
        return QFile::remove(m_dir.path() + "/" + strPort + ".unplugged") && WaitForNodes({strNode}, true);
    }

    static bool NodeExists(const QString& strNode)
    {
        struct stat st;
        return stat(("/dev/" + strNode).toUtf8().constData(), &st) == 0 && S_ISCHR(st.st_mode);
    }

    static bool WaitForNodes(const QStringList& vecNodes, bool bPresent, int nTimeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        for (;;)
        {
            bool bAll = true;
            for (const QString& strNode : vecNodes)
                bAll = bAll && NodeExists(strNode) == bPresent;
            if (bAll)
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The log lines this process wrote, without the process number.
    QStringList OwnLog() const
    {
        QFile file(m_dir.path() + "/log");
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        const QString strPrefix = QString::number(QCoreApplication::applicationPid()) + " ";
        for (const QString& strLine : QString::fromUtf8(file.readAll()).split('\n'))
            if (strLine.startsWith(strPrefix))
                lines << strLine.mid(strPrefix.size());
        return lines;
    }
    // Lines of the log matching a pattern, written since nFrom lines.
    QStringList LogMatching(const QString& strPattern, int nFrom = 0) const
    {
        const QStringList lines = OwnLog().mid(nFrom);
        return lines.filter(QRegularExpression(strPattern));
    }
    int LogSize() const { return OwnLog().size(); }

private:
    QTemporaryDir m_dir;
};

// CPU time of this process (all threads), in milliseconds.
inline double ProcessCpuMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// CPU time spent per second of wall time over nMs, in percent of one core;
// fnTick, when given, runs every 50 ms meanwhile (as the video view polls).
inline double CpuPercentOver(int nMs, const std::function<void()>& fnTick = {})
{
    const double dStart = ProcessCpuMs();
    const auto tpStart = std::chrono::steady_clock::now();
    for (int nDone = 0; nDone < nMs; nDone += 50)
    {
        if (fnTick)
            fnTick();
        QTest::qWait(50);
    }
    const double dWall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tpStart).count();
    return 100.0 * (ProcessCpuMs() - dStart) / dWall;
}
