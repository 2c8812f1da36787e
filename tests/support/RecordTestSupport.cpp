/*
 * Two halves work together here: one supplies sound with known properties, the other measures what
 * a recording made of it. PulseMicrophone runs the server, the tone and its listeners as child
 * processes in one temporary folder, and steers this process to them through environment
 * variables. The RecordTest functions run ffprobe or ffmpeg on a finished file and wait for the
 * result. DecodeSound and ReadRawSound both yield samples that CheckTone, ToneFaults and
 * LevelCrossing take as 48 kHz mono. ToneFaults, run on a recording and on the listener's file,
 * gives the two lists that UnexplainedFaults compares.
 */
#include "RecordTestSupport.h"

#include <cmath>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace
{
// The server script, the tone player and both parec listeners must agree on this name; the
// listeners append ".monitor" to it.
const char* const kSinkName = "pavilux_mic";

// Environment for the child processes: the caller's own, with home, runtime, config and state
// folders moved below strRoot, so that the user's sound settings and running server stay out of
// it. Clients still have to add PULSE_SERVER themselves.
QProcessEnvironment ServerEnvironment(const QString& strRoot)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", strRoot);
    env.insert("XDG_RUNTIME_DIR", strRoot + "/rt");
    env.insert("XDG_CONFIG_HOME", strRoot + "/config");
    env.insert("PULSE_RUNTIME_PATH", strRoot + "/rt");
    env.insert("PULSE_STATE_PATH", strRoot + "/state");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");
    return env;
}

// Asks first and kills after 3 s, so one stubborn process can cost about 6 s. A process that never
// started returns at once, which lets Stop call this on all of them.
void EndProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000))
    {
        process.kill();
        process.waitForFinished(3000);
    }
}
} // namespace

PulseMicrophone::~PulseMicrophone()
{
    Stop();
}

// The variables are process-wide and count for connections opened afterwards. JACK_NO_START_SERVER
// keeps the JACK client library from launching a server of its own when devices are listed.
void PulseMicrophone::UseNoServer()
{
    qputenv("PULSE_SERVER", "unix:" + QDir::tempPath().toUtf8() + "/pavilux-no-sound-server/native");
    qputenv("JACK_NO_START_SERVER", "1");
}

// Needs the folder made by Start, so call it only between a successful Start and Stop.
void PulseMicrophone::Use()
{
    qputenv("PULSE_SERVER", ("unix:" + m_strSocket).toUtf8());
    qputenv("JACK_NO_START_SERVER", "1");
    // Without a latency of its own, ALSA's pulse plugin leaves the source at
    // its 2 s default, and the sound arrives in 2 s lumps instead of paced.
    qputenv("PULSE_LATENCY_MSEC", "30");
    // The client side's cookie and runtime files stay in the server's folder.
    qputenv("PULSE_COOKIE", QFile::encodeName(m_pDir->filePath("cookie")));
    qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(m_pDir->filePath("rt")));
}

// True only when pactl ends normally with exit code 0 within 5 s. pOutput is also filled when
// pactl reports an error, but stays untouched after a timeout.
bool PulseMicrophone::RunPactl(const QStringList& args, QString* pOutput)
{
    QProcess pactl;
    QProcessEnvironment env = ServerEnvironment(m_pDir->path());
    env.insert("PULSE_SERVER", "unix:" + m_strSocket);
    pactl.setProcessEnvironment(env);
    pactl.start("pactl", args);
    if (!pactl.waitForFinished(5000))
    {
        pactl.kill();
        pactl.waitForFinished();
        return false;
    }
    if (pOutput)
        *pOutput = QString::fromUtf8(pactl.readAllStandardOutput());
    return pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

bool PulseMicrophone::Start(QString* pError)
{
    // A QProcess that still runs cannot be started again, and the old server has to end before its
    // folder is replaced.
    Stop();
    m_pDir = std::make_unique<QTemporaryDir>();
    if (!m_pDir->isValid())
    {
        *pError = "no temporary folder";
        return false;
    }
    const QString strRoot = m_pDir->path();
    QDir(strRoot).mkpath("rt");
    QDir(strRoot).mkpath("state");
    // PulseAudio expects its runtime folder to be accessible to its owner alone.
    QFile::setPermissions(strRoot + "/rt", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_strSocket = strRoot + "/rt/native";

    // Only a unix socket of our own: nothing listens on the network.
    QFile script(strRoot + "/default.pa");
    if (!script.open(QIODevice::WriteOnly))
    {
        *pError = "cannot write the server script";
        return false;
    }
    // Both values go in with one arg call, so a percent sign in the folder's path is not taken for
    // a placeholder. The last line becomes "set-default-source pavilux_mic.monitor".
    script.write(QString("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                         "load-module module-null-sink sink_name=%2 rate=48000 channels=2\n"
                         "set-default-sink %2\n"
                         "set-default-source %2.monitor\n")
                     .arg(m_strSocket, kSinkName)
                     .toUtf8());
    // Closing flushes the buffered text; the server reads the script as soon as it starts.
    script.close();

    // Logs go to a file: a pipe nobody reads would fill up and stall the server.
    m_server.setProcessEnvironment(ServerEnvironment(strRoot));
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(strRoot + "/server.log");
    m_server.setStandardInputFile(QProcess::nullDevice());
    // -n skips the system's default script, so only ours is loaded. Without --daemonize=no the
    // server would leave this QProcess and EndProcess could not end it; an idle time of -1 keeps
    // it alive while no client is connected.
    m_server.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                  "--disable-shm=yes", "--system=no", "--log-target=stderr", "-F",
                                  strRoot + "/default.pa"});
    if (!m_server.waitForStarted(5000))
    {
        *pError = "cannot run pulseaudio: " + m_server.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    bool bReady = false;
    while (!bReady && timer.elapsed() < 10000 && m_server.state() == QProcess::Running)
    {
        // The socket file alone does not prove that the server answers, so pactl has to get a
        // reply too. One try can take 5 s, so the loop may run past its 10 s.
        bReady = QFileInfo::exists(m_strSocket) && RunPactl({"info"});
        if (!bReady)
            QThread::msleep(50);
    }
    if (!bReady)
    {
        // Read the log before Stop, which deletes it along with the folder. The last 2000
        // characters are kept, where the reason for the exit is likeliest to be.
        QFile log(strRoot + "/server.log");
        log.open(QIODevice::ReadOnly);
        *pError = "the sound server did not come up: " + QString::fromUtf8(log.readAll()).right(2000);
        Stop();
        return false;
    }

    // The tone: ffmpeg makes an endless sine, pacat plays it into the sink.
    // The sink's monitor runs in small steps for the listener below; the
    // player keeps a quarter second ahead, so that a busy machine does not
    // leave gaps in the tone itself (a few milliseconds of silence, heard as
    // clicks in the recordings).
    QProcessEnvironment env = ServerEnvironment(strRoot);
    env.insert("PULSE_SERVER", "unix:" + m_strSocket);
    // The pipe has to be set up before either process starts. ffmpeg would produce the sine as
    // fast as it can; the full pipe holds it back to the speed at which pacat plays.
    m_toneSource.setStandardOutputProcess(&m_tonePlayer);
    m_toneSource.setProcessEnvironment(env);
    m_toneSource.setStandardErrorFile(strRoot + "/tone-source.log");
    m_tonePlayer.setProcessEnvironment(env);
    m_tonePlayer.setProcessChannelMode(QProcess::MergedChannels);
    m_tonePlayer.setStandardOutputFile(strRoot + "/tone-player.log");
    m_toneSource.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000", "-ac", "2", "-f", "s16le", "-"});
    m_tonePlayer.start("pacat", {"--playback", "--device=" + QString(kSinkName), "--rate=48000", "--channels=2",
                                 "--format=s16le", "--latency-msec=250"});
    if (!m_toneSource.waitForStarted(5000) || !m_tonePlayer.waitForStarted(5000))
    {
        *pError = "cannot play the test tone (ffmpeg, pacat)";
        Stop();
        return false;
    }
    // Wait until the tone really plays into the sink.
    bool bPlaying = false;
    timer.restart();
    while (!bPlaying && timer.elapsed() < 10000)
    {
        QString strInputs;
        // pactl also succeeds with an empty list while no stream is connected, so the output has
        // to be checked as well.
        bPlaying = RunPactl({"list", "short", "sink-inputs"}, &strInputs) && !strInputs.trimmed().isEmpty();
        if (!bPlaying)
            QThread::msleep(50);
    }
    if (!bPlaying)
    {
        *pError = "the test tone does not reach the sound server";
        Stop();
        return false;
    }
    // A null sink with no low-latency listener renders 2 s ahead; a listener
    // that stays keeps it rendering in small steps, so that every capture
    // sees paced sound from its first buffer on. The first lump it renders
    // still has to pass.
    m_keeper.setProcessEnvironment(env);
    // Nobody reads the keeper's sound; it is discarded so that it neither piles up nor blocks
    // parec.
    m_keeper.setStandardOutputFile(QProcess::nullDevice());
    m_keeper.setStandardErrorFile(QProcess::nullDevice());
    m_keeper.start("parec", {"--device=" + QString(kSinkName) + ".monitor", "--rate=48000", "--channels=2",
                             "--format=s16le", "--latency-msec=20"});
    if (!m_keeper.waitForStarted(5000))
    {
        *pError = "cannot run parec";
        Stop();
        return false;
    }
    // The 2 s lump plus 200 ms of margin.
    QThread::msleep(2200);
    // Comes last, so that a Start that fails never points this process at a half-working server.
    Use();
    return true;
}

// Replaces a listener that still runs and starts strRawFile afresh. True means that parec runs,
// not that sound has arrived, so the file's time zero has no fixed relation to a recording's;
// UnexplainedFaults finds that offset.
bool PulseMicrophone::StartListening(const QString& strRawFile)
{
    if (!m_pDir)
        return false;
    StopListening();
    QProcessEnvironment env = ServerEnvironment(m_pDir->path());
    env.insert("PULSE_SERVER", "unix:" + m_strSocket);
    m_listener.setProcessEnvironment(env);
    m_listener.setStandardOutputFile(strRawFile);
    m_listener.setStandardErrorFile(QProcess::nullDevice());
    m_listener.start("parec", {"--device=" + QString(kSinkName) + ".monitor", "--rate=48000", "--channels=1",
                               "--format=s16le", "--latency-msec=30"});
    return m_listener.waitForStarted(5000);
}

// Call this before reading the raw file: parec may still be writing to it until it has ended.
void PulseMicrophone::StopListening()
{
    EndProcess(m_listener);
}

// Clients end before the server, and the folder goes last because sockets and logs live in it.
// Repeated calls do no harm. The environment is changed only if there was a folder, so destroying
// an object that was never started leaves it alone.
void PulseMicrophone::Stop()
{
    EndProcess(m_listener);
    EndProcess(m_keeper);
    EndProcess(m_toneSource);
    EndProcess(m_tonePlayer);
    EndProcess(m_server);
    if (m_pDir)
        UseNoServer();
    m_pDir.reset();
}

namespace RecordTest
{
// Without bPackets the result has no packet list, and Packets, KeyPacketIndexes, StreamSeconds and
// StreamEnd then give empty lists or 0. pError is set on success too, so text in it does not by
// itself mean failure.
QJsonObject Probe(const QString& strFile, bool bPackets, QString* pError)
{
    QStringList args = {"-v", "error", "-print_format", "json", "-show_streams", "-show_format"};
    if (bPackets)
        args << "-show_packets";
    args << strFile;
    QProcess probe;
    probe.start("ffprobe", args);
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
    {
        if (pError)
            *pError = QString::fromUtf8(probe.readAllStandardError());
        return {};
    }
    if (pError)
        *pError = QString::fromUtf8(probe.readAllStandardError());
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

QJsonArray Streams(const QJsonObject& probe)
{
    return probe.value("streams").toArray();
}

// Positions in the returned array count this stream's packets alone, not those of the whole file.
QJsonArray Packets(const QJsonObject& probe, int nStreamIndex)
{
    QJsonArray packets;
    for (const QJsonValue& value : probe.value("packets").toArray())
        if (value.toObject().value("stream_index").toInt() == nStreamIndex)
            packets.append(value);
    return packets;
}

QList<int> KeyPacketIndexes(const QJsonObject& probe, int nStreamIndex)
{
    QList<int> keys;
    const QJsonArray packets = Packets(probe, nStreamIndex);
    // ffprobe puts K first in the flags of a key packet. Flags of "K__", "___", "___", "K__" give
    // 0 and 3.
    for (int i = 0; i < packets.size(); ++i)
        if (packets[i].toObject().value("flags").toString().startsWith('K'))
            keys << i;
    return keys;
}

double StreamSeconds(const QJsonObject& probe, int nStreamIndex)
{
    double dSeconds = 0;
    // ffprobe writes times as JSON strings, hence the detour through toString. A packet without a
    // duration adds 0.
    for (const QJsonValue& value : Packets(probe, nStreamIndex))
        dSeconds += value.toObject().value("duration_time").toString().toDouble();
    return dSeconds;
}

// Takes the latest end rather than the last packet's, since packets come in decoding order. Times
// 0.0, 0.3, 0.1, 0.2 of 0.1 s each end at 0.4, although the last packet ends at 0.3.
double StreamEnd(const QJsonObject& probe, int nStreamIndex)
{
    double dEnd = 0;
    for (const QJsonValue& value : Packets(probe, nStreamIndex))
    {
        const QJsonObject packet = value.toObject();
        // Falls back to the decoding time where the presentation time is missing or "N/A", which
        // would otherwise convert to 0.
        const QString strTime = packet.value("pts_time").toString() != "N/A" && packet.contains("pts_time")
                                    ? packet.value("pts_time").toString()
                                    : packet.value("dts_time").toString();
        dEnd = std::max(dEnd, strTime.toDouble() + packet.value("duration_time").toString().toDouble());
    }
    return dEnd;
}

double MeanVolume(const QString& strFile)
{
    QProcess ffmpeg;
    // volumedetect reports through ffmpeg's normal log, so the log level must not be lowered to
    // errors here as in the other calls.
    ffmpeg.start("ffmpeg", {"-nostdin", "-hide_banner", "-i", strFile, "-map", "0:a:0", "-af", "volumedetect", "-f",
                            "null", "-"});
    if (!ffmpeg.waitForFinished(60000))
        return -200;
    const QString strLog = QString::fromUtf8(ffmpeg.readAllStandardError());
    const QRegularExpressionMatch match = QRegularExpression("mean_volume: (-?[0-9.]+|-inf) dB").match(strLog);
    if (!match.hasMatch() || match.captured(1) == "-inf")
        return -200;
    return match.captured(1).toDouble();
}

// nIndex counts from 0. The comma in the filter is escaped because ffmpeg would otherwise read it
// as the start of the next filter. With an index past the end no picture is written, and loading
// it gives a null image.
QImage DecodePicture(const QString& strFile, int nIndex)
{
    QTemporaryDir dir;
    const QString strPng = dir.path() + "/picture.png";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", strFile, "-map", "0:v:0", "-vf",
                            QString("select=eq(n\\,%1)").arg(nIndex), "-frames:v", "1", strPng});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return QImage(strPng);
}

bool DecodesCleanly(const QString& strFile, QString* pErrors)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", strFile, "-f", "null", "-"});
    if (!ffmpeg.waitForFinished(60000))
        return false;
    const QString strErrors = QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed();
    if (pErrors)
        *pErrors = strErrors;
    // ffmpeg can report damaged data and still exit with 0, so the log has to be empty too.
    return ffmpeg.exitCode() == 0 && strErrors.isEmpty();
}

QVector<short> DecodeSound(const QString& strFile)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", strFile, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f",
                            "s16le", "-"});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    // Halving drops an odd last byte. The bytes are copied as they are, which fits s16le on a
    // little-endian machine.
    QVector<short> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.constData(), static_cast<size_t>(samples.size()) * 2);
    return samples;
}

SoundCheck CheckTone(const QVector<short>& samples, double dFrom, double dTo, double dSilentRms)
{
    SoundCheck check;
    const int nRate = 48000;
    // Starts at sample 2 at the earliest, because the second difference looks two samples back.
    const int nFrom = std::max(2, static_cast<int>(dFrom * nRate));
    const int nTo = std::min(static_cast<int>(samples.size()), static_cast<int>(dTo * nRate));
    // Silence: 20 ms windows (10 ms apart) whose level falls below dSilentRms.
    const int nWindow = nRate / 50;
    for (int i = nFrom; i + nWindow <= nTo; i += nWindow / 2)
    {
        double dSum = 0;
        for (int j = i; j < i + nWindow; ++j)
            dSum += double(samples[j]) * samples[j];
        if (std::sqrt(dSum / nWindow) < dSilentRms)
        {
            ++check.nSilentWindows;
            if (check.dFirstSilence < 0)
                check.dFirstSilence = double(i) / nRate;
        }
    }
    // Clicks: a steady low tone bends slowly; a cut or an inserted stretch
    // breaks the curve, and its second difference jumps.
    for (int i = nFrom; i < nTo; ++i)
    {
        // A 440 Hz tone of amplitude 12000 bends by about 40 at most at this rate. A drop such as
        // 1000, 1000, 0 gives |0 - 2000 + 1000| = 1000.
        const int nBend = std::abs(int(samples[i]) - 2 * int(samples[i - 1]) + int(samples[i - 2]));
        if (nBend > check.nLargestBend)
        {
            check.nLargestBend = nBend;
            check.dLargestBendAt = double(i) / nRate;
        }
    }
    return check;
}

// Results ascend, as UnexplainedFaults needs for its search. Each is the start of its step: with
// dFrom 1, a click at 1.234 s is listed as 1.23. Level windows overlap by half, so one hole can
// fill several entries, whereas a click is looked for in the first 10 ms only and counts once.
QVector<double> ToneFaults(const QVector<short>& samples, double dFrom, double dTo, double dSilentRms, int nClickBend)
{
    const int nRate = 48000;
    const int nFrom = std::max(2, static_cast<int>(dFrom * nRate));
    const int nTo = std::min(static_cast<int>(samples.size()), static_cast<int>(dTo * nRate));
    const int nWindow = nRate / 50;
    const int nStep = nRate / 100;
    QVector<double> faults;
    for (int i = nFrom; i + nWindow <= nTo; i += nStep)
    {
        double dSum = 0;
        int nBend = 0;
        for (int j = i; j < i + nWindow; ++j)
            dSum += double(samples[j]) * samples[j];
        for (int j = i; j < i + nStep; ++j)
            nBend = std::max(nBend, std::abs(int(samples[j]) - 2 * int(samples[j - 1]) + int(samples[j - 2])));
        if (std::sqrt(dSum / nWindow) < dSilentRms || nBend >= nClickBend)
            faults << double(i) / nRate;
    }
    return faults;
}

// heard must be in ascending order, and dTolerance and dClockRate above zero. One heard fault may
// explain several recorded ones. With nothing heard, every recorded fault comes back and the
// offset is 0.
QVector<double> UnexplainedFaults(const QVector<double>& recorded, const QVector<double>& heard, double dClockRate,
                                  double dTolerance, double* pOffset)
{
    auto explained = [&](double dRecorded, double dOffset) {
        const double dAt = dOffset + dRecorded / dClockRate;
        // The first heard fault not earlier than the tolerance allows is the only one to check: if
        // it is too late, so are the rest.
        const auto it = std::lower_bound(heard.begin(), heard.end(), dAt - dTolerance);
        return it != heard.end() && *it <= dAt + dTolerance;
    };
    // Every pairing of a recorded fault with a heard one proposes an offset
    // (in steps of the tolerance); the most proposed ones are tried, and the
    // one that explains the most wins.
    QHash<qint64, int> votes;
    for (double dRecorded : recorded)
        for (double dHeard : heard)
            ++votes[std::llround((dHeard - dRecorded / dClockRate) / dTolerance)];
    QVector<QPair<int, qint64>> ranked;
    for (auto it = votes.begin(); it != votes.end(); ++it)
        ranked << qMakePair(it.value(), it.key());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    double dBest = 0;
    int nBest = -1;
    for (int i = 0; i < std::min<int>(ranked.size(), 20); ++i)
        for (int nHalf = -1; nHalf <= 1; ++nHalf)
        {
            // Rounding can leave the true offset up to half a step from the proposed one, so both
            // sides are tried too: step 100 gives 1.99, 2.00 and 2.01.
            const double dOffset = (ranked[i].second + nHalf * 0.5) * dTolerance;
            int nExplained = 0;
            for (double d : recorded)
                nExplained += explained(d, dOffset) ? 1 : 0;
            if (nExplained > nBest)
            {
                nBest = nExplained;
                dBest = dOffset;
            }
        }
    QVector<double> left;
    for (double d : recorded)
        if (!explained(d, dBest))
            left << d;
    if (pOffset)
        *pOffset = dBest;
    return left;
}

// Reads what StartListening wrote. A file that cannot be opened looks the same as an empty one.
QVector<short> ReadRawSound(const QString& strFile)
{
    QFile file(strFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QVector<short> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.constData(), static_cast<size_t>(samples.size()) * 2);
    return samples;
}

double LevelCrossing(const QVector<short>& samples, double dNear, double dSpan, double dLevel)
{
    // RMS over 10 ms, every 1 ms, from dNear - dSpan to dNear + dSpan.
    const int nRate = 48000;
    const int nWindow = nRate / 100;
    const int nStep = nRate / 1000;
    const int nStart = std::max(0, static_cast<int>((dNear - dSpan) * nRate));
    // Leaves room for a whole window at the end. Sound shorter than that makes the limit negative
    // or zero, and the result is -1.
    const int nEnd = std::min(static_cast<int>(samples.size()) - nWindow, static_cast<int>((dNear + dSpan) * nRate));
    double dPrevious = -1;
    for (int i = nStart; i < nEnd; i += nStep)
    {
        double dSum = 0;
        for (int j = i; j < i + nWindow; ++j)
            dSum += double(samples[j]) * samples[j];
        const double dRms = std::sqrt(dSum / nWindow);
        // The product is not positive when the two levels lie on either side of dLevel, rising or
        // falling. The first window has no predecessor, and equal levels would divide by zero
        // below.
        if (dPrevious >= 0 && (dPrevious - dLevel) * (dRms - dLevel) <= 0 && dPrevious != dRms)
        {
            const double dFraction = (dLevel - dPrevious) / (dRms - dPrevious);
            // Interpolates between the two windows and adds half a window to refer to its centre.
            // Levels 4000 and 6000 around 5000 at i = 48000 give (48000 - 48 + 24 + 240) / 48000 =
            // 1.0045 s.
            return (i - nStep + dFraction * nStep + nWindow / 2.0) / nRate;
        }
        dPrevious = dRms;
    }
    return -1;
}
} // namespace RecordTest
