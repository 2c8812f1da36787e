#pragma once

// A stand-in for the adb tool: a shell script in a folder of its own, which
// logs every call as one line "[arg1][arg2]...".
//
// It behaves as today's adb once devices are added (AddDevice): "devices"
// and "devices -l" (serial padded to 22 columns, product, model, device,
// transport_id), "forward tcp:L tcp:D" (the port printed when the forward is
// new, nothing when it replaces one; a listener really bound on
// 127.0.0.1:L that relays each connection to the port SetTarget names, or
// closes it), "forward --list", "--remove", "--remove-all", "shell getprop",
// "-s SERIAL" on any of them, and its refusals: "more than one
// device/emulator" without -s when several devices are attached, no
// devices, an unknown serial, an offline or unauthorized device, a busy
// local port. Reconnect and KillServer drop forwards as adb does.
//
// Before any device is added, or for a command with outputs set (SetOutput,
// SetSleep, ...), it answers from what the test set instead: commands are
// keyed "devices", "forward", "remove", "remove-all", "list", "shell"; a
// key "<first arg>-<second arg>" (e.g. "forward-tcp:15000") wins over them.
// Without outputs set, a forward prints its local port and is listed by
// "forward --list", but nothing listens: the test listens there itself.

#include <QDir>
#include <QFile>
#include <QProcess>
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
case "$1" in
  test-*) ;;
  *)
    line=""
    for a in "$@"; do line="$line[$a]"; done
    printf '%s\n' "$line" >> "$d/calls.log"
    echo $$ >> "$d/pids" ;;
esac
serial=""
if [ "$1" = "-s" ]; then serial=$2; shift 2; fi
case "$1 $2" in
  "forward --remove-all") key=remove-all ;;
  "forward --remove") key=remove ;;
  "forward --list") key=list ;;
  forward*) key=forward ;;
  devices*) key=devices ;;
  shell*) key=shell ;;
  *) key=other ;;
esac
set_key=""
for k in "$1-$2" "$key"; do
  if [ -f "$d/$k.out" ] || [ -f "$d/$k.rc" ] || [ -f "$d/$k.sleep" ]; then set_key=$k; break; fi
done
if [ -n "$set_key" ] || { [ ! -f "$d/devices.state" ] && [ "${1#test-}" = "$1" ]; }; then
  key=${set_key:-$key}
  if [ -f "$d/$key.out" ]; then cat "$d/$key.out"
  elif [ "$key" = forward ]; then
    # Nothing listens: the test plays the device on the local port itself.
    grep -q "^[^ ]* ${2#tcp:} " "$d/forwards.state" 2>/dev/null || echo "${serial:-0123456789ABCDEF} ${2#tcp:} ${3#tcp:} 0" >> "$d/forwards.state"
    echo "${2#tcp:}"
  elif [ "$key" = list ]; then
    awk '{ printf "%s tcp:%s tcp:%s\n", $1, $2, $3 }' "$d/forwards.state" 2>/dev/null
    echo
  fi
  if [ -f "$d/$key.bg" ]; then
    sleep "$(cat "$d/$key.bg")" 2>/dev/null &
    echo $! >> "$d/children.pid"
  fi
  [ -f "$d/$key.sleep" ] && sleep "$(cat "$d/$key.sleep")"
  [ -f "$d/$key.late" ] && { exec >/dev/null; sleep "$(cat "$d/$key.late")"; }
  exit "$(cat "$d/$key.rc" 2>/dev/null || echo 0)"
fi

# adb as it is. State: devices.state "SERIAL STATE MODEL TRANSPORT" (model
# "-": none), forwards.state "SERIAL LOCAL DEVICEPORT PID", targets
# "SERIAL DEVICEPORT PORT". One run at a time, as adb's server serialises.
exec 9>>"$d/lock"
flock 9
touch "$d/devices.state" "$d/forwards.state" "$d/targets"
fail() { echo "adb: error: $1" >&2; exit 1; }
pick() {
  if [ -n "$serial" ]; then
    state=$(awk -v s="$serial" '$1 == s { print $2 }' "$d/devices.state")
    [ -n "$state" ] || fail "device '$serial' not found"
  else
    n=$(grep -c . "$d/devices.state")
    [ "$n" -gt 0 ] || fail "no devices/emulators found"
    [ "$n" -eq 1 ] || fail "more than one device/emulator"
    serial=$(awk '{ print $1 }' "$d/devices.state")
    state=$(awk '{ print $2 }' "$d/devices.state")
  fi
  case "$state" in
    device) ;;
    offline) fail "device offline" ;;
    unauthorized) printf "adb: error: device unauthorized.\nThis adb server's \$ADB_VENDOR_KEYS is not set\nTry 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n" >&2; exit 1 ;;
    *) fail "device still $state" ;;
  esac
}
port() {
  p=${1#tcp:}
  case "$p" in ''|*[!0-9]*) fail "malformed forward spec '$1'" ;; esac
  echo "$p"
}
drop() { # forwards whose line matches the awk condition $1
  awk "$1 && \$4 > 1 { print \$4 }" "$d/forwards.state" | while read -r pid; do kill -9 "-$pid" 2>/dev/null; done
  awk "!($1)" "$d/forwards.state" > "$d/forwards.tmp"; mv "$d/forwards.tmp" "$d/forwards.state"
}
next_transport() {
  t=$(( $(cat "$d/transport" 2>/dev/null || echo 0) + 1 )); echo "$t" > "$d/transport"; echo "$t"
}
case "$1" in
  devices)
    echo "List of devices attached"
    while read -r s st m t; do
      if [ "$2" = "-l" ]; then
        if [ "$st" = device ] && [ "$m" != - ]; then
          printf '%-22s %s usb:1-%s product:%s model:%s device:%s transport_id:%s\n' "$s" "$st" "$t" "$(echo "$m" | tr 'A-Z' 'a-z')" "$m" "$(echo "$m" | tr 'A-Z' 'a-z')" "$t"
        else
          printf '%-22s %s usb:1-%s transport_id:%s\n' "$s" "$st" "$t" "$t"
        fi
      else
        printf '%s\t%s\n' "$s" "$st"
      fi
    done < "$d/devices.state"
    echo ;;
  forward)
    case "$2" in
      --list)
        awk '{ printf "%s tcp:%s tcp:%s\n", $1, $2, $3 }' "$d/forwards.state"
        echo ;;
      --remove-all)
        pick
        drop 1 ;;
      --remove)
        pick
        l=$(port "$3") || exit 1
        grep -q "^[^ ]* $l " "$d/forwards.state" || fail "listener '$3' not found"
        drop "\$2 == $l" ;;
      *)
        [ "$2" = --no-rebind ] && shift
        pick
        l=$(port "$2") || exit 1
        r=$(port "$3") || exit 1
        target=$(awk -v s="$serial" -v p="$r" '$1 == s && $2 == p { print $3 }' "$d/targets")
        retry=""
        if grep -q "^[^ ]* $l " "$d/forwards.state"; then
          drop "\$2 == $l"; retry=--retry; new=""
        else
          new=1
        fi
        pid=$("$(cat "$d/forwarder")" "$l" "${target:-0}" $retry 9>&-) || fail "cannot bind listener: Address already in use"
        echo "$serial $l $r $pid" >> "$d/forwards.state"
        [ -n "$new" ] && echo "$l"
        ;;
    esac ;;
  shell)
    pick
    [ "$2" = getprop ] && cat "$d/$serial.$3" 2>/dev/null
    echo ;;
  test-device) # SERIAL STATE [MODEL]: added with a new transport, or its state changed
    if grep -q "^$2 " "$d/devices.state"; then
      awk -v s="$2" -v st="$3" '$1 == s { $2 = st } { print }' "$d/devices.state" > "$d/devices.tmp"
      mv "$d/devices.tmp" "$d/devices.state"
    else
      echo "$2 $3 ${4:--} $(next_transport)" >> "$d/devices.state"
    fi ;;
  test-unplug) # SERIAL: gone, and its forwards with it
    drop "\$1 == \"$2\""
    awk -v s="$2" '$1 != s' "$d/devices.state" > "$d/devices.tmp"; mv "$d/devices.tmp" "$d/devices.state" ;;
  test-reconnect) # SERIAL: connected again at once: a new transport, no forwards
    drop "\$1 == \"$2\""
    t=$(next_transport)
    awk -v s="$2" -v t="$t" '$1 == s { $4 = t } { print }' "$d/devices.state" > "$d/devices.tmp"
    mv "$d/devices.tmp" "$d/devices.state" ;;
  test-kill-server) # a new server: no forwards, transports counted from 1 again
    drop 1
    echo 0 > "$d/transport"
    while read -r s st m t; do echo "$s $st $m $(next_transport)"; done < "$d/devices.state" > "$d/devices.tmp"
    mv "$d/devices.tmp" "$d/devices.state" ;;
  test-target) # SERIAL DEVICEPORT PORT
    echo "$2 $3 $4" >> "$d/targets" ;;
  test-drop-all)
    drop 1 ;;
  test-init) ;;
  *)
    echo "adb: unknown command $1" >&2
    exit 1 ;;
esac
exit 0
)SH");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        Write("forwarder", (qEnvironmentVariable("PAVILUX_BIN_DIR") + "/pavilux-test-adbforward").toUtf8());
    }

    // Children the tool left running, and the forwards, end with the stand-in.
    ~FakeAdb()
    {
        Command({"test-drop-all"});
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
    // Answers set for a command are forgotten: adb as it is answers it again.
    void ClearOutput(const QString& strKey)
    {
        for (const char* pSuffix : {".out", ".rc", ".sleep", ".late", ".bg"})
            QFile::remove(m_strDir + "/" + strKey + pSuffix);
    }

    // adb as it is, from here on (see above). A device added gets a new
    // transport id; a state of an existing one is changed ("offline",
    // "unauthorized", "device"). An empty model: adb names none.
    void AddDevice(const QString& strSerial, const QString& strModel = QString(), const QString& strState = "device")
    {
        Command({"test-device", strSerial, strState, strModel.isEmpty() ? QString("-") : strModel});
    }
    // adb as it is, without any device yet.
    void UseAdbAsItIs() { Command({"test-init"}); }
    void SetState(const QString& strSerial, const QString& strState) { Command({"test-device", strSerial, strState}); }
    // Unplugged: the device and its forwards are gone.
    void Unplug(const QString& strSerial) { Command({"test-unplug", strSerial}); }
    // A cable glitch or "adb reconnect": listed again at once with a new
    // transport id, its forwards dropped.
    void Reconnect(const QString& strSerial) { Command({"test-reconnect", strSerial}); }
    // A server restart: every forward dropped, transport ids from 1 again.
    void KillServer() { Command({"test-kill-server"}); }
    // Connections to the device's port go to 127.0.0.1:nPort (the simulator).
    void SetTarget(const QString& strSerial, int nDevicePort, int nPort)
    {
        Command({"test-target", strSerial, QString::number(nDevicePort), QString::number(nPort)});
    }
    // What a forward list would show: "SERIAL LOCAL DEVICEPORT" lines.
    QStringList Forwards() const
    {
        QFile file(m_strDir + "/forwards.state");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList forwards;
        for (const QString& strLine : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
            forwards << strLine.section(' ', 0, 2);
        return forwards;
    }
    // Calls that changed the device side or asked it: all but the listings.
    QStringList CallsWithout(const QString& strPart) const
    {
        QStringList calls;
        for (const QString& strCall : Calls())
            if (!strCall.contains(strPart))
                calls << strCall;
        return calls;
    }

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
    void Command(const QStringList& args) const
    {
        if (QProcess::execute(Program(), args) != 0)
            qWarning("stand-in adb: %s failed", qPrintable(args.join(' ')));
    }
    void Write(const QString& strName, const QByteArray& data)
    {
        QFile file(m_strDir + "/" + strName);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            qFatal("cannot write %s", qPrintable(strName));
    }

    QTemporaryDir m_tempDir;
    QString m_strDir;
};
