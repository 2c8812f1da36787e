// The encoder on its own: what lands in the file, checked with ffprobe/ffmpeg.

#include "BuildConfig.h"
#include "RecordTestSupport.h"
#include "Recorder/RecordingFile.h"
#include "Recorder/VideoEncoder.h"

#include <QFileInfo>
#include <QProcess>
#include <QtEndian>
#include <QImage>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <vector>

namespace
{
// One BGR0 picture: a gradient that drifts a little with nIndex, so the
// encoder sees motion but never a scene cut.
std::vector<unsigned char> Gradient(int nWidth, int nHeight, int nIndex)
{
    // The cast comes first so the whole product is worked out as size_t; 1920 x 1080 takes
    // 8,294,400 bytes, four for each pixel.
    std::vector<unsigned char> pixels(static_cast<size_t>(nWidth) * nHeight * 4);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * nWidth + x) * 4];
            // Blue is the one channel that moves with nIndex: the pixel at x = 10 holds 13 in
            // picture 3, so the ramp slides left by one pixel a picture. The masks let long ramps
            // wrap instead of saturating.
            p[0] = static_cast<unsigned char>((x + nIndex) & 0xff);
            p[1] = static_cast<unsigned char>((y * 2) & 0xff);
            p[2] = static_cast<unsigned char>(((x + y) / 2) & 0xff);
            p[3] = 0;
        }
    return pixels;
}

std::vector<unsigned char> FromImage(const QImage& image)
{
    // Format_RGB32 lies in memory as B, G, R, 0xff on a little-endian machine, the byte order
    // Gradient produces. At four bytes a pixel Qt adds no padding to a row, so sizeInBytes() is
    // exactly width x height x 4 and the copy can be passed to EncodeVideo as it is.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    return std::vector<unsigned char>(rgb.constBits(), rgb.constBits() + rgb.sizeInBytes());
}

// Interleaved 16-bit stereo sine, nFrames frames, continuing at *pPhase.
std::vector<unsigned char> Tone(int nFrames, double* pPhase)
{
    // A frame is two channels of two bytes, so 1024 frames make 4096 bytes, the one length
    // EncodeAudio accepts here.
    std::vector<unsigned char> bytes(static_cast<size_t>(nFrames) * 4);
    auto* pSamples = reinterpret_cast<short*>(bytes.data());
    for (int i = 0; i < nFrames; ++i)
    {
        // The caller keeps the phase, so one buffer joins the next without a step in the wave. A
        // peak of 12000 out of 32768 is a mean level near -12 dB, far above the -30 dB that the
        // volume check asks for.
        const short nValue = static_cast<short>(12000 * std::sin(*pPhase));
        *pPhase += 2 * M_PI * 440 / 48000;
        pSamples[2 * i] = nValue;
        pSamples[2 * i + 1] = nValue;
    }
    return bytes;
}

// What a test may vary; a test sets the fields it cares about and keeps the defaults for the rest.
struct Recording
{
    int nWidth = 320;
    int nHeight = 240;
    int nFrameRate = 10;
    int nBitRate = 1024;
    const char* pFormat = "avi";
};

// An encoder set up as the writer does it (sound first, then video).
std::unique_ptr<VideoEncoder> OpenEncoder(const QString& strPath, const Recording& rec)
{
    // The UTF-8 bytes are a temporary that dies at the end of this statement, so the path pointer
    // is good for the constructor call and no longer.
    auto pEncoder = std::make_unique<VideoEncoder>(strPath.toUtf8().constData(), rec.pFormat, "9.0");
    AudioEncoderParams audio;
    audio.nSampleRate = 48000;
    audio.nChannels = 2;
    audio.nBitRate = kWindowsBuild ? 96000 : 48000;
    VideoEncoderParams video;
    video.strProfile = "main";
    video.nWidth = rec.nWidth;
    video.nHeight = rec.nHeight;
    video.nFrameRate = rec.nFrameRate;
    video.nThreadLimit = 2;
    video.nBitRate = rec.nBitRate;
    // The chain stops at the first step that fails, and the caller then gets null, which it must
    // check before use. The order also fixes the stream numbers: the tests read the sound as
    // stream 0 and the video as stream 1, so swapping the two calls breaks them.
    if (!pEncoder->IsFileOpen() || !pEncoder->InitAudioEncoder(audio, "libfdk_aac")
        || !pEncoder->InitVideoEncoder(video, "libx264") || !pEncoder->WriteHeader())
        return nullptr;
    return pEncoder;
}
} // namespace

// Qt Test runs each private slot as a test, once for every row of the slot with the same name plus
// _data, where there is one.
class TestVideoEncoder : public QObject
{
    Q_OBJECT

private slots:
    void streamsCodecsAndDuration_data();
    void streamsCodecsAndDuration();
    void keyFrameEveryFifteenSeconds_data();
    void keyFrameEveryFifteenSeconds();
    void zeroPicturesStillMakeAValidFile();
    void picturesAreStretchedToTheRecordingSize();
    void soundOfTheWrongLengthIsDropped();
    void fileThatCannotBeCreated();
    void folderNameNeverPicksAnotherProtocol();
    void streamIdsAndMetadataInTransportStream();
    void diskFilledByAnotherProgram();
    void fileSystemLimits();

private:
    // Shared by the tests and removed with the object, so every test that writes here needs a file
    // name of its own; the data-driven ones put the row's tag or frame rate into it.
    QTemporaryDir m_dir;
};

void TestVideoEncoder::streamsCodecsAndDuration_data()
{
    QTest::addColumn<int>("nWidth");
    QTest::addColumn<int>("nHeight");
    QTest::addColumn<int>("nFrameRate");
    QTest::addColumn<int>("nPictures");
    // The rows last 2.5 s, 2.4 s and 1 s. None of them has the size of the pictures fed in (640 x
    // 360), so each one goes through scaling as well.
    QTest::newRow("720p 10 fps") << 1280 << 720 << 10 << 25;
    QTest::newRow("small 25 fps") << 320 << 240 << 25 << 60;
    QTest::newRow("1080p 30 fps") << 1920 << 1080 << 30 << 30;
}

void TestVideoEncoder::streamsCodecsAndDuration()
{
    QFETCH(int, nWidth);
    QFETCH(int, nHeight);
    QFETCH(int, nFrameRate);
    QFETCH(int, nPictures);
    const QString strFile = m_dir.filePath(QString("streams-%1.avi").arg(QTest::currentDataTag()));
    Recording rec;
    rec.nWidth = nWidth;
    rec.nHeight = nHeight;
    rec.nFrameRate = nFrameRate;
    auto pEncoder = OpenEncoder(strFile, rec);
    QVERIFY(pEncoder);
    // One encoder frame: 1024 samples x 2 channels x 2 bytes. The buffers below are cut to this
    // length, since any other length is dropped.
    QCOMPARE(pEncoder->AudioFrameBytes(), 4096);

    // Sound for as long as the pictures last, in microphone-sized buffers.
    const int nBuffers = nPictures * 48000 / nFrameRate / 1024;
    // The buffer count above is rounded down to whole buffers: 25 pictures at 10 fps are 120000
    // samples, which gives 117 buffers.
    double dPhase = 0;
    // All the pictures go in before any sound, so the two streams arrive far out of step and the
    // file still has to come out right.
    for (int i = 0; i < nPictures; ++i)
    {
        const auto pixels = Gradient(640, 360, i);
        pEncoder->EncodeVideo(pixels.data(), 640, 360);
    }
    for (int i = 0; i < nBuffers; ++i)
    {
        const auto tone = Tone(1024, &dPhase);
        pEncoder->EncodeAudio(tone.data(), static_cast<int>(tone.size()));
    }
    // The counters tell what was accepted, and they have to be read before the encoder is reset
    // below.
    QCOMPARE(pEncoder->PictureCount(), qint64(nPictures));
    QCOMPARE(pEncoder->SampleCount(), qint64(nBuffers) * 1024);
    // Close writes the trailer; destroying an encoder without it leaves an unfinished file, so it
    // has to come before anything reads the result.
    pEncoder->Close();
    pEncoder.reset();

    QString strError;
    const QJsonObject probe = RecordTest::Probe(strFile, true, &strError);
    QVERIFY2(!probe.isEmpty(), qPrintable(strError));
    QCOMPARE(probe.value("format").toObject().value("format_name").toString(), QString("avi"));
    const QJsonArray streams = RecordTest::Streams(probe);
    QCOMPARE(streams.size(), 2);
    const QJsonObject audio = streams[0].toObject();
    const QJsonObject video = streams[1].toObject();
    QCOMPARE(audio.value("codec_type").toString(), QString("audio"));
    QCOMPARE(audio.value("codec_name").toString(), QString("aac"));
    QCOMPARE(audio.value("profile").toString(), QString("LC"));
    // ffprobe prints the sample rate as a JSON string but channels, width and height as numbers.
    // toInt() on a string would give 0, so each value is read by its own type.
    QCOMPARE(audio.value("sample_rate").toString(), QString("48000"));
    QCOMPARE(audio.value("channels").toInt(), 2);
    QCOMPARE(video.value("codec_type").toString(), QString("video"));
    QCOMPARE(video.value("codec_name").toString(), QString("h264"));
    QCOMPARE(video.value("profile").toString(), QString("Main"));
    QCOMPARE(video.value("width").toInt(), nWidth);
    QCOMPARE(video.value("height").toInt(), nHeight);
    QCOMPARE(video.value("r_frame_rate").toString(), QString("%1/1").arg(nFrameRate));

    // Every picture is in the file, delayed ones included; the video lasts
    // pictures / frame rate.
    QCOMPARE(RecordTest::Packets(probe, 1).size(), nPictures);
    // The cast keeps the division from being done in integers: 25 / 10 has to be 2.5 s, not 2.
    QVERIFY(qAbs(RecordTest::StreamSeconds(probe, 1) - double(nPictures) / nFrameRate) < 0.01);
    // The sound is as long as what was fed, give or take an encoder frame of
    // priming and flushing.
    const double dSound = RecordTest::StreamSeconds(probe, 0);
    // Taken from the whole buffers really fed, 117 x 1024 / 48000 = 2.496 s, and not from the
    // length of the video.
    const double dFed = nBuffers * 1024 / 48000.0;
    // Two encoder frames and a millisecond, about 44 ms either way.
    QVERIFY2(qAbs(dSound - dFed) <= 2 * 1024 / 48000.0 + 0.001,
             qPrintable(QString("sound %1 s, fed %2 s").arg(dSound).arg(dFed)));
    QVERIFY(RecordTest::MeanVolume(strFile) > -30);
    QVERIFY2(RecordTest::DecodesCleanly(strFile, &strError), qPrintable(strError));
}

void TestVideoEncoder::keyFrameEveryFifteenSeconds_data()
{
    QTest::addColumn<int>("nFrameRate");
    QTest::newRow("10 fps") << 10;
    QTest::newRow("25 fps") << 25;
}

// The distance between key frames is given in seconds, so it has to grow with the frame rate: 150
// pictures at 10 fps, 375 at 25 fps.
void TestVideoEncoder::keyFrameEveryFifteenSeconds()
{
    QFETCH(int, nFrameRate);
    const QString strFile = m_dir.filePath(QString("gop-%1.avi").arg(nFrameRate));
    Recording rec;
    rec.nWidth = 160;
    rec.nHeight = 120;
    rec.nFrameRate = nFrameRate;
    rec.nBitRate = 256;
    auto pEncoder = OpenEncoder(strFile, rec);
    QVERIFY(pEncoder);
    const int nGop = nFrameRate * 15;
    // Five pictures more than two full groups, so that the third key frame is reached: at 10 fps
    // the indexes run from 0 to 304 and the last key frame is 300.
    for (int i = 0; i < 2 * nGop + 5; ++i)
    {
        const auto pixels = Gradient(160, 120, i);
        pEncoder->EncodeVideo(pixels.data(), 160, 120);
    }
    pEncoder->Close();
    pEncoder.reset();

    const QJsonObject probe = RecordTest::Probe(strFile, true);
    QVERIFY(!probe.isEmpty());
    // The whole list is compared, so an additional key frame fails as much as a missing one. The
    // outer parentheses keep the commas of the braces from splitting the macro's arguments.
    QCOMPARE(RecordTest::KeyPacketIndexes(probe, 1), (QList<int>{0, nGop, 2 * nGop}));
}

void TestVideoEncoder::zeroPicturesStillMakeAValidFile()
{
    const QString strFile = m_dir.filePath("empty.avi");
    auto pEncoder = OpenEncoder(strFile, Recording());
    QVERIFY(pEncoder);
    // Nothing was encoded, so the file holds just what WriteHeader and Close put there. Both
    // streams are still expected, because the header announces them.
    pEncoder->Close();
    pEncoder.reset();

    QString strError;
    const QJsonObject probe = RecordTest::Probe(strFile, true, &strError);
    QVERIFY2(!probe.isEmpty(), qPrintable(strError));
    const QJsonArray streams = RecordTest::Streams(probe);
    QCOMPARE(streams.size(), 2);
    QCOMPARE(streams[0].toObject().value("codec_name").toString(), QString("aac"));
    QCOMPARE(streams[1].toObject().value("codec_name").toString(), QString("h264"));
    QCOMPARE(RecordTest::Packets(probe, 1).size(), 0);
    // The trailer is there: the file's RIFF size covers the whole file.
    QFile file(strFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(8);
    QCOMPARE(head.left(4), QByteArray("RIFF"));
    const quint32 uRiffSize = qFromLittleEndian<quint32>(head.constData() + 4);
    // A RIFF size leaves out the 8 bytes of tag and size field before it: a file of 10008 bytes
    // stores 10000. The value is widened before the 8 is added so that the sum cannot wrap at 32
    // bits.
    QCOMPARE(qint64(uRiffSize) + 8, file.size());
}

void TestVideoEncoder::picturesAreStretchedToTheRecordingSize()
{
    // A 4:3 picture, then one of another size, both into 16:9: stretched over
    // the whole frame, no bars, and the second size gets its own scaler.
    const QString strFile = m_dir.filePath("stretch.avi");
    Recording rec;
    rec.nWidth = 1280;
    rec.nHeight = 720;
    auto pEncoder = OpenEncoder(strFile, rec);
    QVERIFY(pEncoder);

    QImage first(640, 480, QImage::Format_RGB32);
    first.fill(Qt::red);
    QImage firstRight = first.copy();
    for (int y = 0; y < 480; ++y)
        for (int x = 320; x < 640; ++x)
            first.setPixel(x, y, qRgb(0, 0, 255));
    // Upright and one flat colour, so the shape differs from the first picture and any bar or
    // leftover of the red and blue would stand out.
    QImage second(300, 500, QImage::Format_RGB32);
    second.fill(Qt::green);
    const auto firstPixels = FromImage(first);
    const auto secondPixels = FromImage(second);
    // Three pictures of each size, so indexes 1 and 4, read back below, each have a neighbour of
    // their own kind on both sides.
    for (int i = 0; i < 3; ++i)
        pEncoder->EncodeVideo(firstPixels.data(), 640, 480);
    for (int i = 0; i < 3; ++i)
        pEncoder->EncodeVideo(secondPixels.data(), 300, 500);
    pEncoder->Close();
    pEncoder.reset();

    const QImage decodedFirst = RecordTest::DecodePicture(strFile, 1);
    QCOMPARE(decodedFirst.size(), QSize(1280, 720));
    // Lossy compression and the conversion to YUV and back shift the colours a little, so each
    // channel may be off by up to 39.
    auto near = [](QRgb uColor, QRgb uWanted) {
        return qAbs(qRed(uColor) - qRed(uWanted)) < 40 && qAbs(qGreen(uColor) - qGreen(uWanted)) < 40
               && qAbs(qBlue(uColor) - qBlue(uWanted)) < 40;
    };
    // Red reaches the left edge and the corners, blue the right edge; the
    // split sits in the middle of the wide picture.
    for (const QPoint& pt : {QPoint(4, 4), QPoint(4, 715), QPoint(600, 360)})
        QVERIFY2(near(decodedFirst.pixel(pt), qRgb(255, 0, 0)), qPrintable(QString::number(decodedFirst.pixel(pt), 16)));
    // Kept in proportion, 640 x 480 would fill only 960 of the 1280 columns and leave bars of 160
    // on both sides, so points 4 or 5 pixels from the edge would be black. The split moves from
    // column 320 to 640; 600 and 680 stay 40 pixels clear of its blurred edge.
    for (const QPoint& pt : {QPoint(1275, 4), QPoint(1275, 715), QPoint(680, 360)})
        QVERIFY2(near(decodedFirst.pixel(pt), qRgb(0, 0, 255)), qPrintable(QString::number(decodedFirst.pixel(pt), 16)));
    const QImage decodedSecond = RecordTest::DecodePicture(strFile, 4);
    QCOMPARE(decodedSecond.size(), QSize(1280, 720));
    for (const QPoint& pt : {QPoint(4, 4), QPoint(1275, 715), QPoint(640, 360)})
        QVERIFY(near(decodedSecond.pixel(pt), qRgb(0, 255, 0)));
}

void TestVideoEncoder::soundOfTheWrongLengthIsDropped()
{
    const QString strFile = m_dir.filePath("sound-lengths.avi");
    auto pEncoder = OpenEncoder(strFile, Recording());
    QVERIFY(pEncoder);
    double dPhase = 0;
    const auto longer = Tone(2048, &dPhase);
    const auto shorter = Tone(1000, &dPhase);
    // Twice the frame length, then 1000 samples, then one byte short, then the right length with
    // no data. None may be split, padded or kept for later, so the count stays at 0.
    pEncoder->EncodeAudio(longer.data(), static_cast<int>(longer.size()));
    pEncoder->EncodeAudio(shorter.data(), static_cast<int>(shorter.size()));
    pEncoder->EncodeAudio(longer.data(), 4095);
    pEncoder->EncodeAudio(nullptr, 4096);
    QCOMPARE(pEncoder->SampleCount(), qint64(0));
    for (int i = 0; i < 10; ++i)
    {
        const auto tone = Tone(1024, &dPhase);
        pEncoder->EncodeAudio(tone.data(), static_cast<int>(tone.size()));
    }
    QCOMPARE(pEncoder->SampleCount(), qint64(10 * 1024));
    pEncoder->Close();
    pEncoder.reset();
    const QJsonObject probe = RecordTest::Probe(strFile, true);
    const double dSound = RecordTest::StreamSeconds(probe, 0);
    // Ten buffers are 0.213 s, and the bounds are 0.192 s and 0.256 s. Had the 2048-sample buffer
    // been taken as two frames, there would be twelve and the upper bound would fail.
    QVERIFY2(dSound > 9 * 1024 / 48000.0 && dSound < 12 * 1024 / 48000.0, qPrintable(QString::number(dSound)));
}

void TestVideoEncoder::fileThatCannotBeCreated()
{
    const QString strFile = m_dir.filePath("no-such-folder/x.avi");
    // Built directly, because OpenEncoder would give back null at the failed open and leave
    // nothing to test.
    VideoEncoder encoder(strFile.toUtf8().constData(), "avi", "9.0");
    QVERIFY(!encoder.IsFileOpen());
    // These braces fill the fields in the order they are declared, so reordering either struct
    // would silently change what is passed here.
    AudioEncoderParams audio{48000, 2, 48000};
    VideoEncoderParams video{"main", 320, 240, 10, 2, 1024};
    // The encoders can be set up without a file; it is WriteHeader that reports the failure. A
    // caller that ignores it may still encode and close.
    QVERIFY(encoder.InitAudioEncoder(audio, "libfdk_aac"));
    QVERIFY(encoder.InitVideoEncoder(video, "libx264"));
    QVERIFY(!encoder.WriteHeader());
    // Nothing is written anywhere, and nothing crashes.
    const auto pixels = Gradient(320, 240, 0);
    encoder.EncodeVideo(pixels.data(), 320, 240);
    encoder.Close();
    QVERIFY(!QFileInfo::exists(strFile));
}

void TestVideoEncoder::folderNameNeverPicksAnotherProtocol()
{
    // A save folder such as "tcp://127.0.0.1:port" is a (relative) local
    // path, never a network address.
    QTcpServer server;
    // No port is named, so the system picks a free one and the test cannot collide with another
    // server.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString strUrl = QString("tcp://127.0.0.1:%1/Record/x.avi").arg(server.serverPort());
    VideoEncoder encoder(strUrl.toUtf8().constData(), "avi", "9.0");
    // Read as a path, the name needs a folder called "tcp:", which does not exist, so the open
    // fails.
    QVERIFY(!encoder.IsFileOpen());
    // A connection made by the constructor would be waiting in the listen queue and be found here.
    // When the test passes, it takes the full 300 ms.
    QVERIFY(!server.waitForNewConnection(300));
}

void TestVideoEncoder::streamIdsAndMetadataInTransportStream()
{
    // An unknown format name falls back to MPEG-TS, which shows the stream
    // ids (as packet identifiers) and the service metadata.
    const QString strFile = m_dir.filePath("fallback.ts");
    Recording rec;
    rec.pFormat = "no-such-format";
    auto pEncoder = OpenEncoder(strFile, rec);
    QVERIFY(pEncoder);
    for (int i = 0; i < 5; ++i)
    {
        const auto pixels = Gradient(320, 240, i);
        pEncoder->EncodeVideo(pixels.data(), 320, 240);
    }
    pEncoder->Close();
    pEncoder.reset();

    const QJsonObject probe = RecordTest::Probe(strFile);
    QCOMPARE(probe.value("format").toObject().value("format_name").toString(), QString("mpegts"));
    const QJsonArray streams = RecordTest::Streams(probe);
    QCOMPARE(streams.size(), 2);
    QCOMPARE(streams[0].toObject().value("codec_name").toString(), QString("aac"));
    // Id 50 for the sound in the macOS build; the Windows build's id 0 is
    // no valid identifier, so the muxer picks its own.
    QCOMPARE(streams[0].toObject().value("id").toString(), QString(kWindowsBuild ? "0x100" : "0x32"));
    // 0x28 is 40, expected in both builds, unlike the id of the sound.
    QCOMPARE(streams[1].toObject().value("id").toString(), QString("0x28"));

    QProcess ffprobe;
    // In a transport stream the service name and provider belong to the program, not to the file
    // or a stream, hence a separate ffprobe call.
    ffprobe.start("ffprobe", {"-v", "error", "-print_format", "json", "-show_programs", strFile});
    QVERIFY(ffprobe.waitForFinished(30000));
    const QJsonObject programs = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    const QJsonObject tags = programs.value("programs").toArray().at(0).toObject().value("tags").toObject();
    // The "9.0" that OpenEncoder hands to the constructor comes back as the end of the service
    // name.
    QCOMPARE(tags.value("service_name").toString(), QString("libencoder-9.0"));
    QCOMPARE(tags.value("service_provider").toString(), QString("Velto"));
}

void TestVideoEncoder::diskFilledByAnotherProgram()
{
    // A small disk of its own (tmpfs; needs the right to mount), which
    // another program fills while the recording runs: the recording stops
    // at a whole packet, and its trailer and index still fit.
    QTemporaryDir mountPoint;
    QProcess mount;
    mount.start("mount", {"-t", "tmpfs", "-o", "size=3m", "tmpfs", mountPoint.path()});
    // Without the right to mount, the test is skipped, not failed. This happens before the
    // unmounting object exists, so nothing is unmounted then.
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
        QSKIP("cannot mount a small file system here");
    // Unmounts on every way out, including the early return of a failed QVERIFY. Declared after
    // mountPoint, it is destroyed first, so the disk is gone before the folder is removed; -l
    // detaches it even if something still has a file open there.
    struct Unmount
    {
        QString strPath;
        ~Unmount() { QProcess::execute("umount", {"-l", strPath}); }
    } unmount{mountPoint.path()};

    const QString strFile = mountPoint.filePath("full.avi");
    Recording rec;
    rec.nWidth = 320;
    rec.nHeight = 240;
    rec.nBitRate = 4000;
    auto pEncoder = OpenEncoder(strFile, rec);
    QVERIFY(pEncoder);
    double dPhase = 0;
    // Noise hardly compresses, so the little disk fills quickly. The seed depends on nIndex alone,
    // which gives the same pictures on every run, and the top byte is used because the low bits of
    // such a generator repeat after a few steps.
    auto noise = [](int nIndex) {
        std::vector<unsigned char> pixels(320 * 240 * 4);
        uint32_t u = 2166136261u ^ static_cast<uint32_t>(nIndex);
        for (unsigned char& b : pixels)
        {
            u = u * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(u >> 24);
        }
        return pixels;
    };
    // Declared outside the loops so that the second one carries on with picture 5 instead of
    // repeating the first.
    int i = 0;
    for (; i < 5; ++i)
    {
        const auto pixels = noise(i);
        pEncoder->EncodeVideo(pixels.data(), 320, 240);
        const auto tone = Tone(1024, &dPhase);
        pEncoder->EncodeAudio(tone.data(), static_cast<int>(tone.size()));
    }
    // The other program takes every free byte.
    {
        QFile filler(mountPoint.filePath("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // QFile buffers what it is given, so the loop flushes after each block; a full disk then
        // shows up as a short write or a failed flush and ends the loop.
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush())
        {
        }
    }
    // Stops at the first reported failure. The limit of 400 ends the loop even if none is ever
    // reported, and the check below then fails.
    for (; i < 400 && pEncoder->Failure() == VideoEncoder::WriteFailure::None; ++i)
    {
        const auto pixels = noise(i);
        pEncoder->EncodeVideo(pixels.data(), 320, 240);
        const auto tone = Tone(1024, &dPhase);
        pEncoder->EncodeAudio(tone.data(), static_cast<int>(tone.size()));
    }
    QCOMPARE(pEncoder->Failure(), VideoEncoder::WriteFailure::NoRoom);
    pEncoder->Close();
    pEncoder.reset();

    // Whole: the trailer is there (RIFF size covers the file), every packet
    // the index names is in the file, and it decodes without an error.
    QFile file(strFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(8);
    QCOMPARE(qint64(qFromLittleEndian<quint32>(head.constData() + 4)) + 8, file.size());
    QVERIFY(!RecordingFile::IsUnfinished(strFile.toStdString()));
    QString strError;
    QVERIFY2(RecordTest::DecodesCleanly(strFile, &strError), qPrintable(strError));
    const QJsonObject probe = RecordTest::Probe(strFile, true, &strError);
    QVERIFY2(probe.value("format").toObject().contains("duration"), qPrintable(strError));
    // The five pictures encoded before the disk was filled must have survived; how many more fit
    // depends on the room left, so only the lower bound is fixed.
    QVERIFY(RecordTest::Packets(probe, 1).size() >= 5);
    qInfo("%d pictures before the disk was full, file %lld bytes", static_cast<int>(RecordTest::Packets(probe, 1).size()),
          static_cast<long long>(file.size()));
}

// The limit follows from the file system's type number alone, so no such disk is needed here. 4LL
// makes the product 64 bits wide, as 4 GiB overflows an int; -1 stands for no limit.
void TestVideoEncoder::fileSystemLimits()
{
    // FAT's file size field holds 32 bits: 4 GiB - 1 is the largest file.
    QCOMPARE(RecordingFile::FileSystemLimit(0x4d44), qint64(4LL * 1024 * 1024 * 1024 - 1));
    // ext4, tmpfs, btrfs, exFAT: no limit of their own within reach.
    for (const qint64 nType : {qint64(0xEF53), qint64(0x01021994), qint64(0x9123683E), qint64(0x2011BAB0)})
        QCOMPARE(RecordingFile::FileSystemLimit(nType), qint64(-1));
}

// A main without a GUI application, so the test runs without a display; QImage does not need one.
// The .moc file is included because the Q_OBJECT class is declared in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestVideoEncoder)
#include "tst_videoencoder.moc"
