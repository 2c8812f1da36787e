// pavilux-camcheck: checks the connection to an Android device camera with
// the program's own AndroidCamera and says, step by step, how far it gets.
//
// Exit codes: 0 a picture arrived in time, 1 no picture before the time-out,
// 2 the command connection was refused or not answered, 3 bad arguments or
// files, 4 the stream was refused (picture or unit above the limits).

#include "Camera/AndroidCamera.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

// Atomic, like the counter below, because Qt runs the message handler on whichever thread logs,
// while main reads and writes these values on its own thread.
std::atomic<bool> g_bVerbose{false};
std::atomic<int> g_nDeviceMessages{0};

// The channels describe their traffic on the debug stream; the device's
// messages show that it answers at all. The rest only with --verbose.
void OnMessage(QtMsgType eType, const QMessageLogContext&, const QString& strMessage)
{
    // Counted before the filter below, so answers register even when nothing is printed. It
    // matches the text of the log line, so changing that wording, or turning its category off in
    // main, leaves the count at 0 and the device looks silent.
    if (strMessage.startsWith("recv Command: "))
        ++g_nDeviceMessages;
    // Without --verbose only plain debug lines are held back; warnings and errors still reach
    // stderr, apart from the report on stdout.
    if (g_bVerbose || eType != QtDebugMsg)
        std::fprintf(stderr, "  [debug] %s\n", qPrintable(strMessage));
}

// Prints one report line with the seconds since the first call, since the static start is set
// then: the first line shows about 0.000 and later ones count from it.
void Say(const QString& strLine)
{
    static const auto start = std::chrono::steady_clock::now();
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[%7.3f s] %s\n", dSeconds, qPrintable(strLine));
    // Flushed line by line so that the steps show as they happen even when stdout is a pipe or a
    // file, which would otherwise be buffered.
    std::fflush(stdout);
}

// Writes *puPort only on success. Zero passes here, because it is a valid command port meaning
// "none"; main refuses it for the video port.
bool ParsePort(const QString& strText, uint16_t* puPort)
{
    bool bOk = false;
    const uint uValue = strText.toUInt(&bOk);
    // The range is checked before the cast to 16 bits, which would turn 65536 into 0 and 65537
    // into 1. Text such as "abc" or "-1" already fails in toUInt.
    if (!bOk || uValue > 65535)
        return false;
    *puPort = uint16_t(uValue);
    return true;
}

// Takes a frame of its own, so the caller must have released the one it held. False means that no
// frame was available or that the file could not be written.
bool SavePicture(AndroidCamera* pCamera, const QString& strPath)
{
    unsigned char* pBuffer = nullptr;
    int nSize = 0;
    int nWidth = 0;
    int nHeight = 0;
    if (!pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
        return false;
    // QImage only wraps the buffer it is given, so copy() takes the pixels out before ReleaseFrame
    // gives the buffer back; the slower PNG encoding then runs without holding the frame. A row is
    // 4 bytes per pixel with no padding, for example 7680 bytes at a width of 1920.
    const QImage image = QImage(pBuffer, nWidth, nHeight, nWidth * 4, QImage::Format_ARGB32).copy();
    pCamera->ReleaseFrame();
    return image.save(strPath, "PNG");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("pavilux-camcheck");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Checks the connection to an Android device camera and reports each step.\n"
        "Over USB forward the device's ports first:\n"
        "  adb forward tcp:15000 tcp:5000\n"
        "  adb forward tcp:25544 tcp:5544\n"
        "then run it with the defaults. Over the network give the device's address.\n"
        "Exit code: 0 picture received, 1 none before the time-out, 2 command connection refused or unanswered,\n"
        "3 bad arguments, 4 stream refused (picture or unit above the limits).");
    parser.addHelpOption();
    parser.addPositionalArgument("address", "The device's IPv4 address (default 127.0.0.1).", "[address]");
    QCommandLineOption commandPortOption({"c", "command-port"},
                                         "Command port (default 15000; 0: connect the video port at once).",
                                         "port", "15000");
    QCommandLineOption videoPortOption({"v", "video-port"}, "Video port (default 25544).", "port", "25544");
    QCommandLineOption timeoutOption({"t", "timeout"}, "Seconds to wait for the first picture (default 10).",
                                     "seconds", "10");
    QCommandLineOption watchOption({"w", "watch"},
                                   "Seconds to go on after the first picture, measuring the frame rate "
                                   "(default 3).",
                                   "seconds", "3");
    QCommandLineOption pngOption({"p", "png"}, "Save the first picture to this PNG file.", "file");
    QCommandLineOption verboseOption("verbose", "Also show the channels' own debug lines.");
    parser.addOptions({commandPortOption, videoPortOption, timeoutOption, watchOption, pngOption, verboseOption});
    // Ends the program itself for --help and for unknown options, so nothing below runs in those
    // cases.
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    const QString strAddress = positional.isEmpty() ? QString("127.0.0.1") : positional.first();
    uint16_t uCommandPort = 0;
    uint16_t uVideoPort = 0;
    bool bTimeoutOk = false;
    bool bWatchOk = false;
    const double dTimeout = parser.value(timeoutOption).toDouble(&bTimeoutOk);
    const double dWatch = parser.value(watchOption).toDouble(&bWatchOk);
    // Both ports are parsed inside this condition, and evaluation stops at the first failure, so
    // the port variables count only once the whole check has passed. A watch time of 0 is allowed
    // and ends the run with the first picture; a time-out of 0 is not.
    if (positional.size() > 1 || !ParsePort(parser.value(commandPortOption), &uCommandPort)
        || !ParsePort(parser.value(videoPortOption), &uVideoPort) || uVideoPort == 0 || !bTimeoutOk
        || dTimeout <= 0 || !bWatchOk || dWatch < 0)
    {
        std::fprintf(stderr, "pavilux-camcheck: bad arguments (see --help)\n");
        return 3;
    }
    const QString strPng = parser.value(pngOption);

    g_bVerbose = parser.isSet(verboseOption);
    // The device's answers are seen through the command channel's debug
    // lines, silent by default; --verbose shows every area's lines.
    QLoggingCategory::setFilterRules(g_bVerbose ? "pavilux.*.debug=true" : "pavilux.android.command.debug=true");
    // Installed before the camera exists, so that no message of its background work can miss the
    // counter.
    qInstallMessageHandler(OnMessage);
    // FFmpeg logs through its own channel, not through Qt's handler, and needs its level set
    // separately.
    av_log_set_level(g_bVerbose ? AV_LOG_INFO : AV_LOG_QUIET);

    // A named local, so that the characters handed to Open stay in place until main returns.
    const QByteArray address = strAddress.toLatin1();
    if (uCommandPort != 0)
        Say(QString("Connecting to %1: command port %2, video port %3").arg(strAddress).arg(uCommandPort).arg(uVideoPort));
    else
        Say(QString("Connecting to %1: no command port, video port %2").arg(strAddress).arg(uVideoPort));

    // From here on each way out of main calls Release first; a new early return must do the same.
    AndroidCamera* pCamera = new AndroidCamera();
    bool bOpen = pCamera->Open(address.constData(), uCommandPort, uVideoPort, 0);
    // The decoder is opened in the background first.
    while (bOpen && !pCamera->IsDecoderReady() && !pCamera->IsLost())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Reached when Open failed or when the camera was lost before its decoder was ready. It shares
    // exit code 2 with the failed command connection.
    if (!bOpen || !pCamera->IsDecoderReady())
    {
        Say("The H.264 decoder could not be opened");
        pCamera->Release();
        return 2;
    }
    if (uCommandPort != 0)
    {
        // The camera connects in the background: wait for the outcome.
        const auto connectStart = std::chrono::steady_clock::now();
        // Ends only when the camera reports a connection or a loss. The --timeout option plays no
        // part here, as its clock starts further down.
        while (!pCamera->IsCommandConnected() && !pCamera->IsLost())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!pCamera->IsCommandConnected())
        {
            // IsLost gives no reason, so the time spent tells the two cases apart: a refusal comes
            // back quickly, while a silent address uses up the whole connect time-out.
            const bool bTimedOut =
                std::chrono::steady_clock::now() - connectStart >= std::chrono::milliseconds(TcpSocket::kConnectTimeoutMs);
            if (bTimedOut)
                Say(QString("Command connection: no answer from %1:%2 within %3 s")
                        .arg(strAddress).arg(uCommandPort).arg(TcpSocket::kConnectTimeoutMs / 1000));
            else
                Say(QString("Command connection: refused, nothing answers at %1:%2").arg(strAddress).arg(uCommandPort));
            Say("Is the camera application running on the device? Over USB, are the ports forwarded "
                "(adb forward tcp:15000 tcp:5000)?");
            pCamera->Release();
            return 2;
        }
    }
    Say(QString("Decoder: %1").arg(pCamera->GetDecoderName()));
    if (uCommandPort != 0)
    {
        Say(QString("Command connection: made; client id %1").arg(QString::fromStdString(pCamera->GetClientId())));
        Say("Asked the device for its state");
    }

    using Clock = std::chrono::steady_clock;
    // Started only after the decoder and the command connection are ready, so that their delays do
    // not use up the time allowed for the first picture.
    const auto start = Clock::now();
    // Not const: the first picture replaces it with the end of the watch period.
    auto deadline = start + std::chrono::milliseconds(qint64(dTimeout * 1000));
    bool bGotPicture = false;
    bool bAnswered = false;
    uint32_t uLastState = 0;
    uint32_t uAttempts = 0;
    uint32_t uConnections = 0;
    uint64_t uLastUnits = 0;
    bool bSpsReported = false;
    int nWidth = 0;
    int nHeight = 0;
    auto lastRate = Clock::now();
    uint64_t uRatePictures = 0;
    uint64_t uRateUnits = 0;

    // Declared outside the loop because the exit code is chosen from its last value after the
    // loop.
    AndroidCamera::StreamLoss eLoss = AndroidCamera::StreamLoss::None;
    while (Clock::now() < deadline)
    {
        // The camera is polled, not listened to, so a value that changes and changes back between
        // two passes goes unreported.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

        if (uCommandPort != 0)
        {
            const uint32_t uState = pCamera->GetDeviceState();
            // The state getter returns a number whether or not the device has spoken, so the count
            // of received commands decides when the first state is worth reporting. Later passes
            // report changes only.
            if (!bAnswered && g_nDeviceMessages > 0)
            {
                bAnswered = true;
                Say(QString("Device state: %1%2").arg(uState).arg(uState == 1 ? " (streaming)" : ""));
                if (uState != 1)
                    Say("Asked the device to switch to state 1");
                uLastState = uState;
            }
            else if (bAnswered && uState != uLastState)
            {
                Say(QString("Device state: %1 -> %2%3").arg(uLastState).arg(uState).arg(uState == 1 ? " (streaming)" : ""));
                uLastState = uState;
            }
        }

        const uint32_t uNewAttempts = pCamera->GetVideoConnectAttempts();
        const uint32_t uNewConnections = pCamera->GetVideoConnections();
        if (uNewAttempts != uAttempts || uNewConnections != uConnections)
        {
            // An attempt count that moved without the connection count is reported as a refusal.
            // If both moved within one pass only the opening is printed: attempts going from 0 to
            // 3 with connections going from 0 to 1 give a single line.
            if (uNewConnections != uConnections)
                Say(QString("Video connection: opened to %1:%2").arg(strAddress).arg(uVideoPort));
            else
                Say(QString("Video connection: refused at %1:%2").arg(strAddress).arg(uVideoPort));
            uAttempts = uNewAttempts;
            uConnections = uNewConnections;
        }

        // After the steps that led to it, which may all have come in this pass.
        eLoss = pCamera->GetStreamLoss();
        if (eLoss == AndroidCamera::StreamLoss::PictureTooLarge)
        {
            Say(QString("Decoder: stream refused, it announces a %1 x %2 picture; at most %3 x %4 "
                        "(%5 per side) is decoded")
                    .arg(pCamera->GetRefusedWidth())
                    .arg(pCamera->GetRefusedHeight())
                    .arg(kMaxPictureSide)
                    .arg(kMaxPictureArea / kMaxPictureSide)
                    .arg(kMaxPictureSide));
            break;
        }
        if (eLoss == AndroidCamera::StreamLoss::UnitTooLarge)
        {
            Say(QString("Video: stream given up, a unit header announced more than %1 MiB")
                    .arg(AndroidVideoFramer::kMaxPayload / (1024 * 1024)));
            break;
        }

        const uint64_t uUnits = pCamera->GetUnitsReceived();
        if (uLastUnits == 0 && uUnits > 0)
            Say("Units: the first one arrived");
        // Also serves as the flag for the message above: once it is above 0 the first-unit line
        // cannot come again.
        uLastUnits = uUnits;
        if (!bSpsReported && pCamera->HasSeenParameterSet())
        {
            bSpsReported = true;
            Say(QString("Parameter set received: decoding starts (%1 unit(s) before it dropped)")
                    .arg(pCamera->GetUnitsDropped()));
        }

        unsigned char* pBuffer = nullptr;
        int nSize = 0;
        int nNewWidth = 0;
        int nNewHeight = 0;
        if (pCamera->GetFrame(&pBuffer, &nSize, &nNewWidth, &nNewHeight))
        {
            // Only the size is needed here, so the frame goes back at once. This must come before
            // SavePicture, which makes its own GetFrame and ReleaseFrame pair.
            pCamera->ReleaseFrame();
            if (!bGotPicture)
            {
                bGotPicture = true;
                Say(QString("Picture: the first one decoded, %1 x %2").arg(nNewWidth).arg(nNewHeight));
                if (!strPng.isEmpty())
                {
                    if (SavePicture(pCamera, strPng))
                        Say(QString("Saved the first picture to %1").arg(strPng));
                    else
                        Say(QString("Could not save the picture to %1").arg(strPng));
                }
                // Replaces the deadline rather than adding to it: with the defaults, a first
                // picture after 2 s ends the run at about 5 s, not at 13 s. It is set after the
                // PNG is written, so saving does not shorten the watch.
                deadline = Clock::now() + std::chrono::milliseconds(qint64(dWatch * 1000));
                // The rate is measured afresh from here; otherwise the first figure would include
                // the wait before the first picture.
                lastRate = Clock::now();
                uRatePictures = pCamera->GetPicturesDecoded();
                uRateUnits = uUnits;
            }
            else if (nNewWidth != nWidth || nNewHeight != nHeight)
            {
                Say(QString("Picture size changed: %1 x %2").arg(nNewWidth).arg(nNewHeight));
            }
            // Set for the first picture too, so the next one is compared with a real size and not
            // with the initial 0 x 0.
            nWidth = nNewWidth;
            nHeight = nNewHeight;
        }

        const auto now = Clock::now();
        if (now - lastRate >= std::chrono::seconds(1))
        {
            // Divides by the time really passed, as a pass can come late: 30 pictures in 1.25 s
            // give 24.0 pictures/s, not 30.
            const double dSeconds = std::chrono::duration<double>(now - lastRate).count();
            const uint64_t uPictures = pCamera->GetPicturesDecoded();
            Say(QString("Units received %1, pictures decoded %2, dropped %3; %4 pictures/s, %5 units/s")
                    .arg(uUnits)
                    .arg(uPictures)
                    .arg(pCamera->GetUnitsDropped())
                    .arg((uPictures - uRatePictures) / dSeconds, 0, 'f', 1)
                    .arg((uUnits - uRateUnits) / dSeconds, 0, 'f', 1));
            lastRate = now;
            uRatePictures = uPictures;
            uRateUnits = uUnits;
        }
    }

    // Tested before bGotPicture, so a stream refused during the watch period gives exit code 4
    // even though a picture had arrived.
    if (eLoss != AndroidCamera::StreamLoss::None)
    {
        Say("The camera reports the stream lost; the program shows no picture from it");
        pCamera->Release();
        return 4;
    }
    if (!bGotPicture)
    {
        Say(QString("No picture within %1 s").arg(dTimeout));
        // The tests follow the order of the connection's steps and the first one that fails is
        // named, so each later message relies on the earlier steps having worked. Keep that order
        // when adding a case.
        if (uCommandPort != 0 && !bAnswered)
            Say("The device never answered on the command connection");
        else if (uConnections == 0)
            Say("The video connection was never made");
        else if (pCamera->GetUnitsReceived() == 0)
            Say("The video connection is open but no unit arrived");
        else if (!pCamera->HasSeenParameterSet())
            Say("Units arrived, but none began with a sequence parameter set");
        else
            Say("Units arrived, but none could be decoded");
    }
    else
    {
        Say(QString("Done: %1 x %2, %3 pictures decoded").arg(nWidth).arg(nHeight).arg(pCamera->GetPicturesDecoded()));
    }
    pCamera->Release();
    return bGotPicture ? 0 : 1;
}
