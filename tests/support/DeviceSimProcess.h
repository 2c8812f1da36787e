#pragma once

// pavilux-devicesim as a child process on free loopback ports, logging into a
// temporary folder; killed when destroyed.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>

class DeviceSimProcess
{
public:
    DeviceSimProcess() = default;
    DeviceSimProcess(const DeviceSimProcess&) = delete;
    DeviceSimProcess& operator=(const DeviceSimProcess&) = delete;

    ~DeviceSimProcess() { Stop(); }

    // Starts the simulator with extraArgs after its port and log options and
    // waits (10 s at most) until it reports both ports and "ready".
    bool Start(const QStringList& extraArgs)
    {
        m_strLog = m_dir.filePath("sim.log");
        m_process.setProgram(qEnvironmentVariable("PAVILUX_BIN_DIR") + "/pavilux-devicesim");
        m_process.setArguments(QStringList{"--command-port", "0", "--video-port", "0", "--log", m_strLog} +
                               extraArgs);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        while (!output.contains("ready\n") && timer.elapsed() < 10000)
        {
            if (!m_process.waitForReadyRead(200) && m_process.state() != QProcess::Running)
                break;
            output += m_process.readAllStandardOutput();
        }
        m_bReady = output.contains("ready\n");
        for (const QByteArray& line : output.split('\n'))
        {
            if (line.startsWith("command-port "))
                m_uCommandPort = static_cast<uint16_t>(line.mid(13).toUInt());
            else if (line.startsWith("video-port "))
                m_uVideoPort = static_cast<uint16_t>(line.mid(11).toUInt());
        }
        return IsReady();
    }

    // Kills the simulator if it runs.
    void Stop()
    {
        if (m_process.state() != QProcess::NotRunning)
        {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool IsReady() const { return m_bReady && m_uCommandPort != 0 && m_uVideoPort != 0; }
    uint16_t CommandPort() const { return m_uCommandPort; }
    uint16_t VideoPort() const { return m_uVideoPort; }

    // The simulator's log so far, a line per entry.
    QStringList LogLines() const
    {
        QFile file(m_strLog);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QString m_strLog;
    QProcess m_process;
    uint16_t m_uCommandPort = 0;
    uint16_t m_uVideoPort = 0;
    bool m_bReady = false;
};
