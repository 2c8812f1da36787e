#pragma once

// Helpers of the recording tests: a private sound server standing in for a
// microphone, and ffprobe/ffmpeg read-backs of recorded files.

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <memory>

// A PulseAudio server of this test alone: its own runtime folder and unix
// socket under a temporary folder, a null sink whose monitor is the default
// source, and a 440 Hz tone played into that sink at a low latency, so the
// default input device delivers real, paced sound. PortAudio reaches it
// through ALSA's pulse plugin, found through PULSE_SERVER.
class PulseMicrophone
{
public:
    PulseMicrophone() = default;
    ~PulseMicrophone();

    // Starts server and tone and points this process at them. On failure
    // pError says why.
    bool Start(QString* pError);
    void Stop();

    // Points this process at a socket where no server listens: there is no
    // input device at all then.
    static void UseNoServer();
    // Back to this server (after UseNoServer).
    void Use();

    // A listener of its own on what the microphone hears (the sink's
    // monitor), written to strRawFile as 48 kHz mono 16-bit: gaps the
    // server itself leaves in the tone are in there too.
    bool StartListening(const QString& strRawFile);
    void StopListening();

private:
    bool RunPactl(const QStringList& args, QString* pOutput = nullptr);

    std::unique_ptr<QTemporaryDir> m_pDir;
    QString m_strSocket;
    QProcess m_server;
    QProcess m_toneSource;
    QProcess m_tonePlayer;
    QProcess m_keeper;
    QProcess m_listener;
};

namespace RecordTest
{
// ffprobe -show_streams -show_format [-show_packets] as JSON; empty when
// ffprobe fails. pError gets ffprobe's complaint.
QJsonObject Probe(const QString& strFile, bool bPackets = false, QString* pError = nullptr);
QJsonArray Streams(const QJsonObject& probe);
QJsonArray Packets(const QJsonObject& probe, int nStreamIndex);
// Key packet numbers of a stream, in packet order.
QList<int> KeyPacketIndexes(const QJsonObject& probe, int nStreamIndex);
// Mean volume in dB of the file's sound (ffmpeg volumedetect), -200 when silent or absent.
double MeanVolume(const QString& strFile);
// One decoded video picture (nIndex-th) as an image; null on failure.
QImage DecodePicture(const QString& strFile, int nIndex);
// Seconds: the summed packet durations of a stream.
double StreamSeconds(const QJsonObject& probe, int nStreamIndex);
// Seconds: where a stream ends, its last packet's time plus duration. Unlike
// the sum this counts pictures the container repeats (empty chunks).
double StreamEnd(const QJsonObject& probe, int nStreamIndex);
// Decodes the whole file; true when ffmpeg reports no error.
bool DecodesCleanly(const QString& strFile, QString* pErrors = nullptr);
// The file's sound, mixed to one channel, 48 kHz, 16-bit; empty on failure.
QVector<short> DecodeSound(const QString& strFile);
struct SoundCheck
{
    int nSilentWindows = 0;    // 20 ms stretches of silence
    double dFirstSilence = -1;
    int nLargestBend = 0;      // largest second difference: a click
    double dLargestBendAt = -1;
};
// Looks at a steady tone from dFrom to dTo seconds for holes and clicks.
SoundCheck CheckTone(const QVector<short>& samples, double dFrom, double dTo, double dSilentRms);
// Seconds of every fault in a steady tone from dFrom to dTo: 20 ms windows
// (10 ms apart) whose level falls below dSilentRms, and clicks (second
// difference of nClickBend or more), at most one a 10 ms.
QVector<double> ToneFaults(const QVector<short>& samples, double dFrom, double dTo, double dSilentRms, int nClickBend);
// Faults of a recording (at recording-clock seconds) that the tone as heard
// by an independent listener does not have: heard time = offset + recorded
// time / dClockRate, the offset being the one that explains the most faults.
// Those left are the recorder's own. *pOffset: the offset found.
QVector<double> UnexplainedFaults(const QVector<double>& recorded, const QVector<double>& heard, double dClockRate,
                                  double dTolerance, double* pOffset = nullptr);
// Raw 16-bit samples from a file.
QVector<short> ReadRawSound(const QString& strFile);
// Seconds where the level (RMS over 10 ms) first crosses dLevel within
// dSpan of dNear; -1 when it does not.
double LevelCrossing(const QVector<short>& samples, double dNear, double dSpan, double dLevel);
}
