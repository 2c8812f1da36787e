// pavilux-camcheck against pavilux-devicesim: what it reports and its exit code.

#include "DeviceSimProcess.h"
#include "android/TestPorts.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// PAVILUX_BIN_DIR has to be set in the environment of the test. Left unset, the path becomes
// "/pavilux-camcheck", the tool fails to start and waitForFinished() in reports() returns false.
QString BinPath(const char* pName)
{
    return qEnvironmentVariable("PAVILUX_BIN_DIR") + "/" + pName;
}
} // namespace

class TestCamCheck : public QObject
{
    Q_OBJECT

private slots:
    void reports_data()
    {
        QTest::addColumn<QStringList>("simArgs");   // empty: no simulator
        QTest::addColumn<QStringList>("checkArgs");
        // By the rows below: 0 a picture was saved, 1 none came in time, 2 the connection was
        // refused, 3 a bad argument, 4 the stream was given up.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("picture after a state switch")
            << QStringList{"--state", "2", "--size", "320x240"} << QStringList{"-w", "0.5"} << 0
            << QStringList{"Command connection: made", "Device state: 2", "Device state: 2 -> 1",
                           "Video connection: opened", "Units: the first one arrived",
                           "Parameter set received: decoding starts (0 unit(s) before it dropped)",
                           "Picture: the first one decoded, 320 x 240", "Saved the first picture"};
        // "--video-only" is a marker for reports(), not an option of the tool: it is taken out
        // there and replaced by "-c 0".
        QTest::newRow("video port only")
            << QStringList{"--size", "320x240"} << QStringList{"--video-only", "-w", "0"} << 0
            << QStringList{"no command port", "Video connection: opened", "Picture: the first one decoded"};
        // Without a simulator the two ports are merely free ones, so nobody accepts the
        // connection.
        QTest::newRow("nothing listens") << QStringList() << QStringList{"-t", "2"} << 2
                                         << QStringList{"Command connection: refused"};
        QTest::newRow("device never answers")
            << QStringList{"--silent"} << QStringList{"-t", "1"} << 1
            << QStringList{"Command connection: made", "No picture within 1 s",
                           "The device never answered on the command connection"};
        QTest::newRow("broken video header")
            << QStringList{"--oversize", "video"} << QStringList{"-t", "5"} << 4
            << QStringList{"Video connection: opened", "Video: stream given up, a unit header announced more than 32 MiB",
                           "The camera reports the stream lost"};
        QTest::newRow("picture above the size limit")
            << QStringList{"--size", "320x240", "--sps-size", "16000x16000"} << QStringList{"-t", "5"} << 4
            << QStringList{"Video connection: opened",
                           "Decoder: stream refused, it announces a 16000 x 16000 picture; at most 4096 x 2304 "
                           "(4096 per side) is decoded",
                           "The camera reports the stream lost"};
        // The first unit carries the parameter sets and the first picture:
        // that one picture is all the check gets.
        QTest::newRow("video stalls after the first unit")
            << QStringList{"--stall-after", "1", "--size", "320x240"} << QStringList{"-t", "1"} << 0
            << QStringList{"Video connection: opened", "Parameter set received", "Picture: the first one decoded",
                           "Done: 320 x 240, 1 pictures decoded"};
        // 70000 lies above 65535, the highest port number. The row brings its own "-c", so
        // reports() must not add another.
        QTest::newRow("bad port") << QStringList() << QStringList{"-c", "70000"} << 3 << QStringList();
    }

    void reports()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QStringList, checkArgs);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);

        // A new directory for each row, so that a picture saved by an earlier row cannot pass for
        // this one's.
        QTemporaryDir dir;
        const QString strPng = dir.path() + "/first.png";
        DeviceSimProcess sim;
        uint16_t uCommandPort = testports::FreePort();
        uint16_t uVideoPort = testports::FreePort();
        if (!simArgs.isEmpty())
        {
            QVERIFY(sim.Start(simArgs));
            // The simulator's own ports replace the free ones, and are read only after Start() has
            // succeeded.
            uCommandPort = sim.CommandPort();
            uVideoPort = sim.VideoPort();
        }

        QStringList args = {"127.0.0.1", "-v", QString::number(uVideoPort), "-p", strPng};
        if (checkArgs.contains("--video-only"))
        {
            checkArgs.removeAll("--video-only");
            args += {"-c", "0"};
        }
        else if (!checkArgs.contains("-c"))
        {
            args += {"-c", QString::number(uCommandPort)};
        }
        QProcess check;
        check.start(BinPath("pavilux-camcheck"), args + checkArgs);
        // The output is read after the tool has ended, so it is complete; QProcess buffers it
        // until then.
        QVERIFY(check.waitForFinished(20000));
        const QString strOutput = QString::fromUtf8(check.readAllStandardOutput());
        // The tool has ended by now, so stopping the simulator can no longer change what it
        // reports.
        sim.Stop();

        // Checked before the exit code, which means nothing after a crash.
        QVERIFY2(check.exitStatus() == QProcess::NormalExit, qPrintable(strOutput));
        QVERIFY2(check.exitCode() == exitCode, qPrintable(strOutput));
        int nFrom = 0;
        for (const QString& strLine : lines)
        {
            // In this order.
            const int nAt = strOutput.indexOf(strLine, nFrom);
            QVERIFY2(nAt >= 0, qPrintable(strLine + "\n--- in ---\n" + strOutput));
            // The next search starts at this match, not behind it, so one output line can satisfy
            // two expected texts: "Device state: 2" is also found in "Device state: 2 -> 1".
            nFrom = nAt;
        }
        if (exitCode == 0)
        {
            const QImage image(strPng);
            QVERIFY(!image.isNull());
            QCOMPARE(image.size(), QSize(320, 240));
            // In a 320 x 240 picture this point lies inside the red top left quarter, 160 x 120,
            // away from its edges. The limits leave room for the loss of video coding.
            const QColor topLeft = image.pixelColor(80, 45);
            QVERIFY2(topLeft.red() > 220 && topLeft.green() < 40 && topLeft.blue() < 40,
                     qPrintable(topLeft.name()));
        }
        else
        {
            // A run that fails must not leave a picture file behind.
            QVERIFY(!QFile::exists(strPng));
        }
    }
};

QTEST_GUILESS_MAIN(TestCamCheck)
#include "tst_camcheck.moc"
