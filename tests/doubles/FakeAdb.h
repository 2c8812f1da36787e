#pragma once

// A stand-in for the adb tool: a shell script in a folder of its own whose
// output, exit status and delay per command the test sets, and which logs
// every call as one line "[arg1][arg2]...".
//
// Commands are keyed "devices", "forward", "remove", "remove-all", "shell";
// a key "<first arg>-<second arg>" (e.g. "forward-tcp:15000") wins over them.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class FakeAdb
{
public:
    // The script lies in <temporary folder>/<strSubDir>/adb.
    explicit FakeAdb(const QString& strSubDir = "tools")
    {
        m_strDir = m_tempDir.path() + "/" + strSubDir;
        QDir().mkpath(m_strDir);
        QFile script(Program());
        if (!script.open(QIODevice::WriteOnly))
            qFatal("cannot write the fake adb");
        script.write(R"SH(#!/bin/sh
# The test may run with a PATH of its own; the script's own tools come from the system.
PATH=/usr/local/bin:/usr/bin:/bin
d=$(dirname "$0")
line=""
for a in "$@"; do line="$line[$a]"; done
printf '%s\n' "$line" >> "$d/calls.log"
echo $$ >> "$d/pids"
case "$1 $2" in
  "forward --remove-all") key=remove-all ;;
  "forward --remove") key=remove ;;
  forward*) key=forward ;;
  devices*) key=devices ;;
  shell*) key=shell ;;
  *) key=other ;;
esac
for k in "$1-$2" "$key"; do
  if [ -f "$d/$k.out" ] || [ -f "$d/$k.rc" ] || [ -f "$d/$k.sleep" ]; then key=$k; break; fi
done
[ -f "$d/$key.out" ] && cat "$d/$key.out"
if [ -f "$d/$key.bg" ]; then
  sleep "$(cat "$d/$key.bg")" 2>/dev/null &
  echo $! >> "$d/children.pid"
fi
[ -f "$d/$key.sleep" ] && sleep "$(cat "$d/$key.sleep")"
[ -f "$d/$key.late" ] && { exec >/dev/null; sleep "$(cat "$d/$key.late")"; }
exit "$(cat "$d/$key.rc" 2>/dev/null || echo 0)"
)SH");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Children the tool left running end with the stand-in.
    ~FakeAdb()
    {
        QFile pids(m_strDir + "/children.pid");
        if (pids.open(QIODevice::ReadOnly))
            for (const QByteArray& pid : pids.readAll().split('\n'))
                if (pid.toInt() > 0)
                    ::kill(pid.toInt(), SIGKILL);
    }
    FakeAdb(const FakeAdb&) = delete;
    FakeAdb& operator=(const FakeAdb&) = delete;

    QString Dir() const { return m_strDir; }
    QString Root() const { return m_tempDir.path(); }
    QString Program() const { return m_strDir + "/adb"; }
    std::string ProgramUtf8() const { return Program().toUtf8().toStdString(); }

    void SetOutput(const QString& strKey, const QByteArray& output, int nExit = 0)
    {
        Write(strKey + ".out", output);
        Write(strKey + ".rc", QByteArray::number(nExit));
    }
    // Seconds the command sleeps after writing (in front; the tool waits).
    void SetSleep(const QString& strKey, double dSeconds) { Write(strKey + ".sleep", QByteArray::number(dSeconds)); }
    // Seconds the command lives on after writing and closing its output.
    void SetLateExit(const QString& strKey, double dSeconds) { Write(strKey + ".late", QByteArray::number(dSeconds)); }
    // Seconds a child of the tool lives on, holding the output, after the tool exits.
    void SetBackground(const QString& strKey, double dSeconds) { Write(strKey + ".bg", QByteArray::number(dSeconds)); }

    void SetDevices(const QByteArray& output) { SetOutput("devices", output); }

    QStringList Calls() const
    {
        QFile log(m_strDir + "/calls.log");
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void ClearCalls() { QFile::remove(m_strDir + "/calls.log"); }

    // Runs of the tool that have not ended yet.
    int RunningCount() const
    {
        QFile pids(m_strDir + "/pids");
        if (!pids.open(QIODevice::ReadOnly))
            return 0;
        int nRunning = 0;
        for (const QByteArray& pid : pids.readAll().split('\n'))
        {
            QFile stat("/proc/" + pid.trimmed() + "/stat");
            if (pid.trimmed().isEmpty() || !stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ...": a zombie has ended.
            const QByteArray line = stat.readAll();
            const int nClose = line.lastIndexOf(')');
            if (nClose > 0 && line.size() > nClose + 2 && line[nClose + 2] != 'Z')
                ++nRunning;
        }
        return nRunning;
    }

    static QByteArray AttachedDevice() { return "List of devices attached\n0123456789ABCDEF\tdevice\n\n"; }
    static QByteArray NoDevice() { return "List of devices attached\n\n"; }

private:
    void Write(const QString& strName, const QByteArray& data)
    {
        QFile file(m_strDir + "/" + strName);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            qFatal("cannot write %s", qPrintable(strName));
    }

    QTemporaryDir m_tempDir;
    QString m_strDir;
};
