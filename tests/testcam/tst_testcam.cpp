// The test camera itself, checked against what uvcvideo does and against
// independent clients: sysfs laid out as the kernel lays it out, the V4L2
// ioctls with the driver's rules (formats, the one streaming file, buffers,
// EAGAIN), the extension-unit query with the driver's checks, unplug and
// replug as open files see them, and v4l2-ctl and ffmpeg capturing through it.

#include "TestCamSupport.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
// One configured camera makes two nodes here, video0 for pictures and video1 for metadata. The
// sysfs test, the unit query table (unit 5, selectors 2 and 4) and the v4l2-ctl checks all expect
// exactly these values. The closing newline matters too, because rangesConfiguredPerCamera appends
// further camera lines to this string.
const char* const kCameras = "usb=9-1 video=0 vid=046d pid=0825 xu=5 selectors=2,4 name=UVC Test Camera\n";

// Non-blocking is the default so that a VIDIOC_DQBUF with no picture ready answers EAGAIN instead
// of hanging the test. O_CLOEXEC keeps the descriptor out of the client programs started by
// RunClient. A failed open gives -1, which callers check themselves.
int OpenNode(const char* pPath, bool bNonBlocking = true)
{
    return open(pPath, O_RDWR | O_CLOEXEC | (bNonBlocking ? O_NONBLOCK : 0));
}

// An open node and its mappings, let go of when the test ends (also when a
// check fails half-way, so that the next test finds the camera free).
struct OpenCamera
{
    // A failed open is not reported here: nFd is then -1, and the tests check it or see the first
    // ioctl fail.
    explicit OpenCamera(const char* pPath, bool bNonBlocking = true) : nFd(OpenNode(pPath, bNonBlocking)) {}
    ~OpenCamera() { Close(); }
    // Can be called more than once: the list is emptied and nFd set to -1, so the destructor finds
    // nothing left to do after a test has closed the camera early.
    void Close()
    {
        // Unmapping comes first because on Linux a mapping outlives close() and keeps the file
        // behind it referenced.
        for (const auto& map : vecMaps)
            munmap(map.first, map.second);
        vecMaps.clear();
        if (nFd >= 0)
            close(nFd);
        // Without this a second Close() would close whatever file had been given the same
        // descriptor number since.
        nFd = -1;
    }
    int nFd;
    // Address and length as munmap needs them. StartStreaming appends them through a pointer while
    // it runs, so mappings made before a failure are released as well.
    std::vector<std::pair<void*, size_t>> vecMaps;
};

// 0 or the errno of the ioctl.
int Ioctl(int nFd, unsigned long uRequest, void* pArg)
{
    // The errno is returned as a value straight away, so later library calls cannot overwrite it
    // before a check compares it. On success errno is not looked at, as it may hold an older
    // error.
    return ioctl(nFd, uRequest, pArg) == 0 ? 0 : errno;
}

// A file that cannot be opened reads as empty, so comparing with the expected text fails without a
// separate check for existence.
QByteArray ReadFile(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A directory that cannot be opened gives the same empty list as one without entries. The unplug
// test relies on this: it accepts either once the camera is gone.
QStringList ListDir(const char* pPath)
{
    QStringList names;
    DIR* pDir = opendir(pPath);
    if (!pDir)
        return names;
    while (dirent* pEntry = readdir(pDir))
        if (pEntry->d_name[0] != '.')
            names << pEntry->d_name;
    closedir(pDir);
    // readdir returns entries in no particular order, so they are sorted to allow comparison with
    // a fixed list.
    names.sort();
    return names;
}

// Returns 0 or an errno. On success *pFmt holds what the driver settled on, which may differ from
// the request, so callers compare the fields afterwards. A successful call also makes this file
// the streaming one: streamingRules shows other files getting EBUSY from then on.
int SetFormat(int nFd, uint32_t uFourcc, int nWidth, int nHeight, v4l2_format* pFmt)
{
    std::memset(pFmt, 0, sizeof(*pFmt));
    pFmt->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    pFmt->fmt.pix.pixelformat = uFourcc;
    pFmt->fmt.pix.width = uint32_t(nWidth);
    pFmt->fmt.pix.height = uint32_t(nHeight);
    return Ioctl(nFd, VIDIOC_S_FMT, pFmt);
}

// A count of 0 frees the buffers and gives up the streaming privilege. A count above 0 takes the
// privilege if it is free, which is how streamingRules starts again without setting the format a
// second time.
int RequestBuffers(int nFd, uint32_t nCount)
{
    v4l2_requestbuffers req;
    std::memset(&req, 0, sizeof(req));
    req.count = nCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    return Ioctl(nFd, VIDIOC_REQBUFS, &req);
}

// The type and memory must match those given to VIDIOC_REQBUFS. The index selects the buffer for
// QUERYBUF and QBUF. For DQBUF it is only a placeholder, which the driver replaces with the index
// of the filled buffer.
v4l2_buffer Buffer(uint32_t nIndex)
{
    v4l2_buffer buf;
    std::memset(&buf, 0, sizeof(buf));
    buf.index = nIndex;
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    return buf;
}

// Requests, maps and queues nCount buffers and starts streaming.
bool StartStreaming(int nFd, uint32_t nCount, std::vector<std::pair<void*, size_t>>* pMaps)
{
    // Returns false at the first step that fails and undoes nothing. What was mapped until then is
    // already in *pMaps for the owner to release, and the buffers go when the file is closed.
    if (RequestBuffers(nFd, nCount) != 0)
        return false;
    for (uint32_t i = 0; i < nCount; ++i)
    {
        v4l2_buffer buf = Buffer(i);
        if (Ioctl(nFd, VIDIOC_QUERYBUF, &buf) != 0)
            return false;
        // The offset is the driver's token for this buffer, obtained from VIDIOC_QUERYBUF, and not
        // a position in a file. It has to be passed on unchanged, and the mapping has to be
        // shared: streamingRules checks that both deviations are refused.
        void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, nFd, buf.m.offset);
        if (p == MAP_FAILED)
            return false;
        // Appended in index order, so with a list that was empty before, entry dq.index is the
        // memory of a dequeued buffer.
        pMaps->push_back({p, buf.length});
        // Queued before streaming starts, so that the driver has somewhere to put the first
        // pictures.
        if (Ioctl(nFd, VIDIOC_QBUF, &buf) != 0)
            return false;
    }
    int nType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return Ioctl(nFd, VIDIOC_STREAMON, &nType) == 0;
}

// The vector is both input and output: its size becomes the query's size, and a GET query writes
// its answer into it. Tests therefore choose the length to send by resizing the vector, including
// lengths the driver must refuse.
int XuQuery(int nFd, int nUnit, int nSelector, int nQuery, std::vector<uint8_t>* pData)
{
    uvc_xu_control_query query;
    std::memset(&query, 0, sizeof(query));
    query.unit = uint8_t(nUnit);
    query.selector = uint8_t(nSelector);
    query.query = uint8_t(nQuery);
    query.size = uint16_t(pData->size());
    query.data = pData->data();
    return Ioctl(nFd, UVCIOC_CTRL_QUERY, &query);
}

// True only if the program started, ended in time, did not crash and returned 0. *pOutput is
// filled in either case, so a failed check can print what the program said.
bool RunClient(const QString& strProgram, const QStringList& args, QString* pOutput, int nTimeoutMs = 30000)
{
    QProcess process;
    // The clients' error messages are wanted in the same text: one test looks for "Permission
    // denied" in it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(strProgram, args);
    const bool bDone = process.waitForFinished(nTimeoutMs);
    *pOutput = QString::fromUtf8(process.readAll());
    // The output has been read by now, so after a timeout it still shows how far the program got
    // before it is killed.
    if (!bDone)
        process.kill();
    return bDone && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Compares each colour channel on its own and ignores alpha. With a tolerance of 24, an expected
// red of 200 accepts 176 to 224.
bool Near(QRgb a, QRgb b, int nTolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= nTolerance && std::abs(qGreen(a) - qGreen(b)) <= nTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= nTolerance;
}

// The scene's fixed colours: bars along the top, paper in the middle.
void CheckScene(const QImage& image)
{
    // The points are fractions of the picture, so the same check serves every size. At 640x480 the
    // bars are sampled at x = 80, 240, 400 and 560 with y = 60, the centres of four equal columns;
    // at 1280x720 it is x = 160, 480, 800 and 1120 with y = 90.
    const int w = image.width(), h = image.height();
    // The tolerance leaves room for JPEG loss and the conversion from YUV. A failing QVERIFY
    // returns only from this helper: the test is marked as failed, but its caller runs on.
    QVERIFY(Near(image.pixel(w / 8, h / 8), qRgb(200, 30, 30), 24));
    QVERIFY(Near(image.pixel(w * 3 / 8, h / 8), qRgb(30, 170, 60), 24));
    QVERIFY(Near(image.pixel(w * 5 / 8, h / 8), qRgb(40, 60, 200), 24));
    QVERIFY(Near(image.pixel(w * 7 / 8, h / 8), qRgb(230, 200, 40), 24));
    QVERIFY(Near(image.pixel(w / 16, h / 2), qRgb(232, 230, 220), 24));
}
} // namespace

// Qt runs the slots in the order they are declared, and the tests share one folder and one camera,
// so state carries over. v4l2CtlSeesTheStandardControls expects default control values and has to
// come before the tests that change them, while a test that unplugs or reconfigures the camera
// must leave it back at video0 and video1.
class TestTestCam : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestCamFolder> m_pFolder;

private slots:
    void initTestCase()
    {
        // Checked first because without the preloaded library the /dev and /sys paths used below
        // would be the machine's own.
        QVERIFY2(TestCamFolder::Preloaded(), "run through ctest: the test camera must be preloaded");
        m_pFolder.reset(new TestCamFolder);
        QVERIFY(m_pFolder->SetCameras(kCameras, {"video0", "video1"}));
    }

    void cleanupTestCase() { m_pFolder.reset(); }

    void sysfsLaidOutAsTheKernelDoes()
    {
        char szReal[PATH_MAX];
        QVERIFY(realpath("/sys/class/video4linux/video0/device", szReal));
        const QString strInterface = szReal;
        QCOMPARE(strInterface, QString("/sys/devices/platform/dummy_hcd.0/usb9/9-1/9-1:1.0"));
        QVERIFY(realpath("/sys/bus/usb/devices/9-1", szReal));
        QCOMPARE(QString(szReal), QString("/sys/devices/platform/dummy_hcd.0/usb9/9-1"));
        char szLink[256] = {};
        // readlink does not terminate the string, so the buffer starts zeroed and its last byte is
        // held back.
        QVERIFY(readlink("/sys/class/video4linux/video0/device", szLink, sizeof(szLink) - 1) > 0);
        // The link text is relative to the node's own directory,
        // .../9-1/9-1:1.0/video4linux/video0. Three levels up from there is .../9-1, and 9-1:1.0
        // below that is the interface again. Programs that resolve the link by hand depend on this
        // depth.
        QCOMPARE(QString(szLink), QString("../../../9-1:1.0"));

        QCOMPARE(ReadFile("/sys/bus/usb/devices/9-1/idVendor"), QByteArray("046d\n"));
        QCOMPARE(ReadFile(strInterface + "/../idProduct"), QByteArray("0825\n"));
        // In the USB video class, 0e is the video class. Subclass 01 is the control interface, 1.0
        // here, and 02 the streaming interface, 1.1.
        QCOMPARE(ReadFile("/sys/bus/usb/devices/9-1:1.0/bInterfaceClass"), QByteArray("0e\n"));
        QCOMPARE(ReadFile("/sys/bus/usb/devices/9-1:1.0/bInterfaceSubClass"), QByteArray("01\n"));
        QCOMPARE(ReadFile("/sys/bus/usb/devices/9-1:1.1/bInterfaceSubClass"), QByteArray("02\n"));
        QCOMPARE(ReadFile("/sys/class/video4linux/video0/name"), QByteArray("UVC Test Camera\n"));
        QCOMPARE(ReadFile("/sys/class/video4linux/video0/index"), QByteArray("0\n"));
        QCOMPARE(ReadFile("/sys/class/video4linux/video1/index"), QByteArray("1\n"));
        QCOMPARE(ListDir("/sys/class/video4linux"), QStringList({"video0", "video1"}));
        QCOMPARE(ListDir((strInterface + "/video4linux").toUtf8().constData()), QStringList({"video0", "video1"}));
        QVERIFY(ListDir("/sys/bus/usb/devices").contains("9-1:1.0"));

        // The descriptors: the device descriptor with the IDs, then the
        // configuration with the vendor extension unit.
        const QByteArray descriptors = ReadFile("/sys/bus/usb/devices/9-1/descriptors");
        // 18 bytes of device descriptor followed by at least the 9-byte head of a configuration
        // descriptor. This has to hold before the fixed positions below are read.
        QVERIFY(descriptors.size() > 18 + 9);
        QCOMPARE(int(uint8_t(descriptors[1])), 0x01);
        // USB fields of two bytes are little-endian: 6d 04 at positions 8 and 9 gives 0x6d | 0x04
        // << 8 = 0x046d, the configured vendor ID.
        QCOMPARE(int(uint8_t(descriptors[8])) | int(uint8_t(descriptors[9])) << 8, 0x046d);
        QCOMPARE(int(uint8_t(descriptors[19])), 0x02);
        // Position 20 is offset 2 of the configuration descriptor, its total length. That covers
        // everything after the 18-byte device descriptor, so a descriptor added to the blob
        // without updating this field fails here.
        QCOMPARE(int(uint8_t(descriptors[20])) | int(uint8_t(descriptors[21])) << 8, descriptors.size() - 18);
        QVERIFY(descriptors.contains(QByteArray::fromHex("5dc717a91941da11ae0e000d56ac7b4c")));

        struct stat st;
        QCOMPARE(stat("/dev/video0", &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
        // 81 is the video4linux major number on Linux. Node, dev attribute and /sys/dev/char link
        // have to agree on the pair, since programs go from an open node to its sysfs directory by
        // these numbers.
        QCOMPARE(int(major(st.st_rdev)), 81);
        QCOMPARE(int(minor(st.st_rdev)), 0);
        QCOMPARE(ReadFile("/sys/class/video4linux/video1/dev"), QByteArray("81:1\n"));
        QVERIFY(realpath("/sys/dev/char/81:0", szReal));
        QCOMPARE(QString(szReal), strInterface + "/video4linux/video0");
        // Read-only attributes, like the kernel's.
        QCOMPARE(open("/sys/bus/usb/devices/9-1/idVendor", O_WRONLY), -1);
        QCOMPARE(errno, EACCES);
        // No 9-7 is configured, so a path below the USB directory has to be missing rather than
        // merely refused.
        QCOMPARE(open("/sys/bus/usb/devices/9-7/idVendor", O_RDONLY), -1);
        QCOMPARE(errno, ENOENT);
    }

    void capabilitiesAndFormats()
    {
        const int nFd = OpenNode("/dev/video0");
        const int nMeta = OpenNode("/dev/video1");
        QVERIFY(nFd >= 0 && nMeta >= 0);
        v4l2_capability cap;
        QCOMPARE(Ioctl(nFd, VIDIOC_QUERYCAP, &cap), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(cap.driver)), QByteArray("uvcvideo"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(cap.bus_info)), QByteArray("usb-dummy_hcd.0-1"));
        QVERIFY(cap.device_caps & V4L2_CAP_VIDEO_CAPTURE);
        // The metadata node: the device's capabilities include video capture,
        // its own do not.
        QCOMPARE(Ioctl(nMeta, VIDIOC_QUERYCAP, &cap), 0);
        QVERIFY(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE);
        QVERIFY(!(cap.device_caps & V4L2_CAP_VIDEO_CAPTURE));
        QVERIFY(cap.device_caps & V4L2_CAP_META_CAPTURE);

        QList<uint32_t> formats;
        // Enumeration has no count to ask for: the index goes up until the driver refuses it. The
        // structure is cleared on each round because the driver fills it in.
        for (uint32_t i = 0;; ++i)
        {
            v4l2_fmtdesc desc;
            std::memset(&desc, 0, sizeof(desc));
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (Ioctl(nFd, VIDIOC_ENUM_FMT, &desc) != 0)
                break;
            formats << desc.pixelformat;
        }
        // The order is checked as well, as clients that take the first format offered get
        // Motion-JPEG.
        QCOMPARE(formats, QList<uint32_t>({V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}));
        v4l2_fmtdesc metaDesc;
        std::memset(&metaDesc, 0, sizeof(metaDesc));
        metaDesc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        QCOMPARE(Ioctl(nMeta, VIDIOC_ENUM_FMT, &metaDesc), EINVAL);

        v4l2_frmsizeenum size;
        std::memset(&size, 0, sizeof(size));
        size.pixel_format = V4L2_PIX_FMT_YUYV;
        // Index 1 is answered and index 2 refused, so the camera offers exactly two YUYV sizes.
        size.index = 1;
        QCOMPARE(Ioctl(nFd, VIDIOC_ENUM_FRAMESIZES, &size), 0);
        QCOMPARE(int(size.discrete.width), 1280);
        size.index = 2;
        QCOMPARE(Ioctl(nFd, VIDIOC_ENUM_FRAMESIZES, &size), EINVAL);

        // The nearest size; an unknown format gets the default one.
        v4l2_format fmt;
        // 800x600 has 480000 pixels, which is 172800 more than 640x480 and 441600 fewer than
        // 1280x720, so the smaller size is the nearer one.
        QCOMPARE(SetFormat(nFd, V4L2_PIX_FMT_MJPEG, 800, 600, &fmt), 0);
        QCOMPARE(int(fmt.fmt.pix.width), 640);
        // VIDIOC_S_FMT does not fail for a format the camera lacks. It succeeds and reports the
        // one put in its place, which is why the pixel format is read back.
        QCOMPARE(SetFormat(nFd, V4L2_PIX_FMT_RGB24, 1280, 720, &fmt), 0);
        QCOMPARE(fmt.fmt.pix.pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));
        QCOMPARE(SetFormat(nFd, V4L2_PIX_FMT_YUYV, 640, 480, &fmt), 0);
        // YUYV takes two bytes per pixel: 640 * 2 = 1280 bytes per line, and 1280 * 480 = 614400
        // for the picture.
        QCOMPARE(int(fmt.fmt.pix.bytesperline), 1280);
        QCOMPARE(int(fmt.fmt.pix.sizeimage), 640 * 480 * 2);
        QCOMPARE(RequestBuffers(nFd, 0), 0);  // gives up the streaming privilege
        close(nMeta);
        close(nFd);
    }

    void extensionUnitQueries_data()
    {
        // Each row is one query with the errno it must give, 0 for success, and the name the log
        // uses for it. The rows depend on unit 5 having selectors 2 and 4 only, where control 4 is
        // four bytes long and control 2 two bytes.
        QTest::addColumn<int>("nUnit");
        QTest::addColumn<int>("nSelector");
        QTest::addColumn<int>("nQuery");
        QTest::addColumn<int>("nSize");
        QTest::addColumn<int>("nErrno");
        QTest::addColumn<QString>("strName");
        QTest::newRow("vendor control") << 5 << 4 << int(UVC_SET_CUR) << 4 << 0 << "SET_CUR";
        QTest::newRow("selector 0 (wValue 0)") << 5 << 0 << int(UVC_SET_CUR) << 4 << int(ENOENT) << "SET_CUR";
        QTest::newRow("undeclared selector") << 5 << 1 << int(UVC_SET_CUR) << 4 << int(ENOENT) << "SET_CUR";
        QTest::newRow("other declared control") << 5 << 2 << int(UVC_SET_CUR) << 2 << 0 << "SET_CUR";
        QTest::newRow("unknown unit") << 6 << 4 << int(UVC_SET_CUR) << 4 << int(ENOENT) << "SET_CUR";
        // Unit 2 exists in the camera but is no extension unit, so it gets the same answer as the
        // unknown unit 6.
        QTest::newRow("processing unit") << 2 << 4 << int(UVC_SET_CUR) << 4 << int(ENOENT) << "SET_CUR";
        QTest::newRow("too long") << 5 << 2 << int(UVC_SET_CUR) << 4 << int(ENOBUFS) << "SET_CUR";
        QTest::newRow("too short") << 5 << 4 << int(UVC_SET_CUR) << 2 << int(ENOBUFS) << "SET_CUR";
        // The size must fit the query and not the control: a length answer takes 2 bytes and an
        // info answer 1, although the control itself has 4.
        QTest::newRow("length") << 5 << 4 << int(UVC_GET_LEN) << 2 << 0 << "GET_LEN";
        QTest::newRow("length in 4 bytes") << 5 << 4 << int(UVC_GET_LEN) << 4 << int(ENOBUFS) << "GET_LEN";
        QTest::newRow("info") << 5 << 4 << int(UVC_GET_INFO) << 1 << 0 << "GET_INFO";
        QTest::newRow("no such query") << 5 << 4 << 0x10 << 4 << int(EINVAL) << "?";
    }
    void extensionUnitQueries()
    {
        QFETCH(int, nUnit);
        QFETCH(int, nSelector);
        QFETCH(int, nQuery);
        QFETCH(int, nSize);
        QFETCH(int, nErrno);
        QFETCH(QString, strName);
        const int nFd = OpenNode("/dev/video0");
        QVERIFY(nFd >= 0);
        // Taken before the query, so that the log lines looked at below belong to this row alone.
        const int nLog = m_pFolder->LogSize();
        std::vector<uint8_t> data = {0x20, 0x46, 0xB4, 0x31};
        // Cuts the payload to the row's size: for a size of 2 only 20 46 remain.
        data.resize(size_t(nSize));
        QCOMPARE(XuQuery(nFd, nUnit, nSelector, nQuery, &data), nErrno);
        // The answer is little-endian, so a length of 4 arrives as 04 00. It is read only after a
        // success, when the driver has written it.
        if (nQuery == UVC_GET_LEN && nErrno == 0)
            QCOMPARE(data[0] | data[1] << 8, 4);
        if (nQuery == UVC_GET_INFO && nErrno == 0)
            QCOMPARE(int(data[0]), UVC_CONTROL_CAP_GET | UVC_CONTROL_CAP_SET);
        // Each query is logged with what it got.
        const QString strResult = nErrno == 0 ? "0" : nErrno == ENOENT ? "ENOENT" : nErrno == ENOBUFS ? "ENOBUFS" : "EINVAL";
        const QStringList lines = m_pFolder->LogMatching("^xu ", nLog);
        // Exactly one line, for refused queries too: a query that failed without being logged, or
        // was logged twice, shows up here.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QString("xu unit=%1 selector=%2 query=%3 size=%4").arg(nUnit).arg(nSelector).arg(strName).arg(nSize)),
                 qPrintable(lines[0]));
        // Start and end are compared separately because the line may carry the payload bytes
        // between them.
        QVERIFY2(lines[0].endsWith("result=" + strResult), qPrintable(lines[0]));
        close(nFd);
    }

    void metadataNodeTakesNoControlQuery()
    {
        const int nMeta = OpenNode("/dev/video1");
        std::vector<uint8_t> data = {0x20, 0x46, 0xB4, 0x31};
        // The same query succeeds on video0, as the first row of the table above shows, so the
        // refusal comes from the node and not from the query.
        QCOMPARE(XuQuery(nMeta, 5, 4, UVC_SET_CUR, &data), ENOTTY);
        close(nMeta);
    }

    void streamingRules()
    {
        // Two opens in one process are enough to test this, because the streaming privilege
        // belongs to the open file and not to the process.
        OpenCamera camera("/dev/video0");
        OpenCamera other("/dev/video0");
        const int nFd = camera.nFd;
        const int nOther = other.nFd;
        QVERIFY(nFd >= 0 && nOther >= 0);
        v4l2_format fmt;
        // This call claims the streaming privilege for nFd. The EBUSY answers the other file gets
        // next depend on it.
        QCOMPARE(SetFormat(nFd, V4L2_PIX_FMT_MJPEG, 640, 480, &fmt), 0);
        // One file streams: the other is busy, even to free buffers.
        QCOMPARE(RequestBuffers(nOther, 0), EBUSY);
        QCOMPARE(SetFormat(nOther, V4L2_PIX_FMT_YUYV, 640, 480, &fmt), EBUSY);
        v4l2_buffer buf = Buffer(0);
        QCOMPARE(Ioctl(nOther, VIDIOC_QUERYBUF, &buf), EBUSY);

        QCOMPARE(RequestBuffers(nFd, 3), 0);
        buf = Buffer(0);
        QCOMPARE(Ioctl(nFd, VIDIOC_QUERYBUF, &buf), 0);
        QCOMPARE(mmap(nullptr, buf.length, PROT_READ, MAP_PRIVATE, nFd, buf.m.offset), MAP_FAILED);
        QCOMPARE(errno, EINVAL);
        // Still aligned to a 4096-byte page, so what is refused is an offset that matches no
        // buffer and not a misaligned one.
        QCOMPARE(mmap(nullptr, buf.length, PROT_READ, MAP_SHARED, nFd, buf.m.offset + 4096), MAP_FAILED);
        QCOMPARE(errno, EINVAL);
        QCOMPARE(SetFormat(nFd, V4L2_PIX_FMT_YUYV, 640, 480, &fmt), EBUSY);  // buffers exist
        // Frees the buffers so that StartStreaming can request its own below. The format remains
        // MJPEG, since the YUYV request was refused, and the JPEG check in the loop relies on
        // that.
        QCOMPARE(RequestBuffers(nFd, 0), 0);
        v4l2_buffer dq = Buffer(0);
        QCOMPARE(Ioctl(nFd, VIDIOC_DQBUF, &dq), EBUSY);  // the privilege went with the buffers

        // Kept in the camera object rather than in a local list, so that the mappings are released
        // even if a check below returns early.
        std::vector<std::pair<void*, size_t>>& vecMaps = camera.vecMaps;
        QVERIFY(StartStreaming(nFd, 3, &vecMaps));
        buf = Buffer(0);
        QCOMPARE(Ioctl(nFd, VIDIOC_QBUF, &buf), EINVAL);  // already queued
        // Nothing is ready straight after starting.
        dq = Buffer(0);
        QCOMPARE(Ioctl(nFd, VIDIOC_DQBUF, &dq), EAGAIN);
        // Pictures at a steady rate: timestamps per step of the sequence
        // (pictures the reader was too slow for are dropped, and counted).
        std::vector<double> vecTimes;
        std::vector<uint32_t> vecSequence;
        for (int i = 0; i < 16; ++i)
        {
            pollfd pfd{nFd, POLLIN, 0};
            // Waits up to a second for a picture. A result of 0 would mean that the stream had
            // stalled.
            QCOMPARE(poll(&pfd, 1, 1000), 1);
            QCOMPARE(int(pfd.revents), POLLIN | POLLRDNORM);
            dq = Buffer(0);
            QCOMPARE(Ioctl(nFd, VIDIOC_DQBUF, &dq), 0);
            QVERIFY(dq.bytesused > 100);
            QVERIFY(dq.flags & V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC);
            // The driver chooses which buffer it hands back, so the memory is found by the
            // returned index and not by the loop counter.
            const uint8_t* pData = static_cast<const uint8_t*>(vecMaps[dq.index].first);
            QVERIFY(pData[0] == 0xFF && pData[1] == 0xD8);  // a JPEG
            vecTimes.push_back(dq.timestamp.tv_sec * 1000.0 + dq.timestamp.tv_usec / 1000.0);
            vecSequence.push_back(dq.sequence);
            // Each buffer goes back at once: with three buffers and sixteen rounds the stream
            // would otherwise run dry after the third picture.
            QCOMPARE(Ioctl(nFd, VIDIOC_QBUF, &dq), 0);
        }
        // Also protects the division below, as an unchanged sequence number would make the divisor
        // 0.
        QVERIFY(vecSequence.back() > vecSequence.front());
        // Divides by sequence steps and not by pictures read. If 16 pictures span 600 ms with
        // sequences 0 to 18, this gives 600 / 18 = 33.3 ms, while dividing by the 15 gaps between
        // them would give 40 ms because of the drops.
        const double dInterval = (vecTimes.back() - vecTimes.front()) / double(vecSequence.back() - vecSequence.front());
        // Between 25 and 50 ms means 20 to 40 pictures a second, wide enough for a loaded machine.
        QVERIFY2(dInterval > 25 && dInterval < 50, qPrintable(QString::number(dInterval)));
        int nType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        QCOMPARE(Ioctl(nFd, VIDIOC_STREAMOFF, &nType), 0);
        // Not streaming: poll reports an error, DQBUF refuses.
        pollfd pfd{nFd, POLLIN, 0};
        // With a timeout of 0 the error has to be reported at once and not after a wait.
        QCOMPARE(poll(&pfd, 1, 0), 1);
        QCOMPARE(int(pfd.revents), POLLERR);
        QCOMPARE(Ioctl(nFd, VIDIOC_DQBUF, &dq), EINVAL);
        // Closed here and not left to the destructor, because the next check needs the file gone.
        // The destructor then has nothing left to do.
        camera.Close();
        // Closing the streaming file frees the camera for the other.
        QCOMPARE(RequestBuffers(nOther, 0), 0);
    }

    void unplugAndReplug()
    {
        OpenCamera camera("/dev/video0");
        const int nFd = camera.nFd;
        QVERIFY(nFd >= 0);
        v4l2_format fmt;
        QCOMPARE(SetFormat(nFd, V4L2_PIX_FMT_YUYV, 640, 480, &fmt), 0);
        QVERIFY(StartStreaming(nFd, 2, &camera.vecMaps));
        // A reader blocked in DQBUF (the file made blocking) wakes up with ENODEV.
        fcntl(nFd, F_SETFL, fcntl(nFd, F_GETFL) & ~O_NONBLOCK);
        // -1 stands for a reader that has not finished; no errno has that value. Atomic because
        // the reader thread writes it.
        std::atomic<int> nBlockedResult{-1};
        std::thread blocked([&] {
            for (;;)  // takes both pictures without queueing them again, then waits
            {
                v4l2_buffer dq = Buffer(0);
                if (ioctl(nFd, VIDIOC_DQBUF, &dq) != 0)
                {
                    nBlockedResult = errno;
                    return;
                }
            }
        });
        // Long enough for both queued buffers to be filled and taken at the rate streamingRules
        // accepts, at most 50 ms a picture. After that the reader has no buffer left and is
        // waiting inside DQBUF when the camera goes.
        QTest::qWait(150);
        // The result is kept and checked only after the join. A QVERIFY here would return while
        // the thread is still joinable, and destroying such a std::thread ends the whole program.
        const bool bUnplugged = m_pFolder->Unplug("9-1", "video0");
        if (!bUnplugged)
        {
            int nType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            ioctl(nFd, VIDIOC_STREAMOFF, &nType);  // wakes the reader all the same
        }
        // No check that could return early may stand between the start of the thread and this
        // line.
        blocked.join();
        QVERIFY(bUnplugged);
        QCOMPARE(int(nBlockedResult), ENODEV);

        // Open files: poll reports an error and a hang-up at once, every
        // time, and never POLLIN; every ioctl fails with ENODEV.
        for (int i = 0; i < 3; ++i)
        {
            pollfd pfd{nFd, POLLIN, 0};
            QCOMPARE(poll(&pfd, 1, 1000), 1);
            QCOMPARE(int(pfd.revents), POLLERR | POLLHUP);
        }
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(nFd, &readSet);
        timeval tv{1, 0};
        // select has no separate hang-up result, so a file in error counts as readable. A client
        // that uses select wakes up and learns of the loss from its next ioctl.
        QCOMPARE(select(nFd + 1, &readSet, nullptr, nullptr, &tv), 1);
        v4l2_capability cap;
        QCOMPARE(Ioctl(nFd, VIDIOC_QUERYCAP, &cap), ENODEV);
        v4l2_buffer dq = Buffer(0);
        QCOMPARE(Ioctl(nFd, VIDIOC_DQBUF, &dq), ENODEV);
        std::vector<uint8_t> data(4, 0);
        QCOMPARE(XuQuery(nFd, 5, 4, UVC_SET_CUR, &data), ENODEV);
        // The nodes and the sysfs entries are gone.
        QCOMPARE(open("/dev/video0", O_RDWR), -1);
        QCOMPARE(errno, ENOENT);
        struct stat st;
        QCOMPARE(stat("/sys/class/video4linux/video0", &st), -1);
        QCOMPARE(stat("/sys/bus/usb/devices/9-1", &st), -1);
        QVERIFY(ListDir("/sys/class/video4linux").isEmpty());
        // Searches the whole log without a starting point, so this has to be the run's first
        // unplug of 9-1. The second one comes further down.
        QVERIFY(m_pFolder->LogMatching("^unplug 9-1$").size() == 1);

        // Back while the old files are open: the old numbers stay taken
        // until their last file is closed.
        QVERIFY(m_pFolder->Replug("9-1", "video2"));
        QCOMPARE(ListDir("/sys/class/video4linux"), QStringList({"video2", "video3"}));
        QCOMPARE(ReadFile("/sys/class/video4linux/video2/name"), QByteArray("UVC Test Camera\n"));
        // Releases the last old file and with it the numbers 0 and 1. Only then can the camera
        // come back as video0, where the later tests look for it.
        camera.Close();
        QVERIFY(m_pFolder->Unplug("9-1", "video2"));
        QVERIFY(m_pFolder->Replug("9-1", "video0"));
        OpenCamera fresh("/dev/video0");
        QCOMPARE(Ioctl(fresh.nFd, VIDIOC_QUERYCAP, &cap), 0);
    }

    void v4l2CtlCapturesThroughIt()
    {
        QString strOutput;
        QVERIFY2(RunClient("v4l2-ctl", {"--list-devices"}, &strOutput), qPrintable(strOutput));
        QVERIFY2(strOutput.contains("UVC Test Camera (usb-dummy_hcd.0-1):"), qPrintable(strOutput));
        QVERIFY(strOutput.contains("/dev/video0") && strOutput.contains("/dev/video1"));

        const QString strFile = m_pFolder->Path() + "/v4l2-ctl.mjpg";
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video0", "--set-fmt-video=width=640,height=480,pixelformat=MJPG",
                                        "--stream-mmap", "--stream-count=20", "--stream-to=" + strFile},
                           &strOutput),
                 qPrintable(strOutput));
        // The pictures it wrote are JPEGs of the scene.
        const QByteArray data = ReadFile(strFile);
        // v4l2-ctl writes the pictures one after another into a single file, so the JPEG start
        // markers count them.
        QCOMPARE(data.count(QByteArray("\xFF\xD8\xFF")), 20);
        // The 2 includes the end marker itself. Compressed JPEG data puts a zero after each FF
        // byte it contains, so the first FF D9 is where the first picture ends. Were there none,
        // the slice would be a single byte and the size check below would fail.
        const int nEnd = data.indexOf(QByteArray("\xFF\xD9")) + 2;
        QImage first = QImage::fromData(data.left(nEnd), "JPG");
        QCOMPARE(first.size(), QSize(640, 480));
        CheckScene(first);
    }

    // The standard controls as uvcvideo answers them, seen by v4l2-ctl: each
    // run is a process of its own, so a check sets and reads in one run.
    void v4l2CtlSeesTheStandardControls()
    {
        QString strOutput;
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video0", "--list-ctrls-menus"}, &strOutput), qPrintable(strOutput));
        for (const char* pLine :
             {"brightness 0x00980900 (int)    : min=-64 max=64 step=1 default=0 value=0",
              "zoom_absolute 0x009a090d (int)    : min=100 max=500 step=1 default=100 value=100",
              "focus_automatic_continuous 0x009a090c (bool)   : default=1 value=1 flags=update",
              "auto_exposure 0x009a0901 (menu)   : min=0 max=3 default=3 value=3"})
            QVERIFY2(strOutput.contains(pLine), pLine);
        // Held by its auto switch; the menu offers only what the camera has.
        QVERIFY(QRegularExpression("focus_absolute 0x009a090a \\(int\\) .*flags=inactive").match(strOutput).hasMatch());
        // The menu runs from 0 to 3 but has gaps. The range alone would suggest that 0 can be
        // chosen, so clients have to ask for each entry.
        QVERIFY(strOutput.contains("1: Manual Mode") && strOutput.contains("3: Aperture Priority Mode"));
        QVERIFY(!strOutput.contains("0: Auto Mode"));

        // An inactive control is refused; with its switch off first it is
        // taken, rounded to the step.
        QVERIFY(!RunClient("v4l2-ctl", {"-d", "/dev/video0", "--set-ctrl", "focus_absolute=20"}, &strOutput));
        QVERIFY2(strOutput.contains("Permission denied"), qPrintable(strOutput));
        // The order within the option counts: the switch has to go off before the focus is set.
        // With a step of 5, 23 lies nearer to 25 than to 20.
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video0", "--set-ctrl", "focus_automatic_continuous=0,focus_absolute=23",
                                        "--get-ctrl", "focus_absolute"},
                           &strOutput),
                 qPrintable(strOutput));
        QVERIFY2(strOutput.contains("focus_absolute: 25"), qPrintable(strOutput));
        // Clamped to the range.
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video0", "--set-ctrl", "zoom_absolute=9999", "--get-ctrl",
                                        "zoom_absolute"},
                           &strOutput),
                 qPrintable(strOutput));
        QVERIFY2(strOutput.contains("zoom_absolute: 500"), qPrintable(strOutput));
        // A menu entry the camera lacks, and a control it lacks, are refused.
        QVERIFY(!RunClient("v4l2-ctl", {"-d", "/dev/video0", "--set-ctrl", "auto_exposure=0"}, &strOutput));
        // Asks by number for the id directly after brightness, V4L2's contrast, which this camera
        // does not have.
        QVERIFY(!RunClient("v4l2-ctl", {"-d", "/dev/video0", "--get-ctrl", "0x00980901"}, &strOutput));
    }

    void v4l2ComplianceEnumeratesTheControls()
    {
        QString strOutput;
        RunClient("v4l2-compliance", {"-d", "/dev/video0"}, &strOutput, 120000);  // its verdict has known misses
        for (const char* pTest : {"test VIDIOC_QUERY_EXT_CTRL/QUERYMENU: OK", "test VIDIOC_QUERYCTRL: OK"})
            QVERIFY2(strOutput.contains(pTest), qPrintable(strOutput));
        // Fixes the number of controls the camera exposes, so adding or removing a standard
        // control means changing this line.
        QVERIFY2(strOutput.contains("Standard Controls: 10 Private Controls: 0"), qPrintable(strOutput));
    }

    // A control's value is the camera's, not a process's: what this process
    // sets, v4l2-ctl (another process) reads, and the other way round.
    void controlValuesAreSharedByEveryProcess()
    {
        OpenCamera camera("/dev/video0");
        QVERIFY(camera.nFd >= 0);
        v4l2_control control = {V4L2_CID_BRIGHTNESS, 17};
        QCOMPARE(Ioctl(camera.nFd, VIDIOC_S_CTRL, &control), 0);
        QString strOutput;
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video0", "--get-ctrl", "brightness"}, &strOutput),
                 qPrintable(strOutput));
        QVERIFY2(strOutput.contains("brightness: 17"), qPrintable(strOutput));
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video0", "--set-ctrl", "brightness=-30,zoom_absolute=345"},
                           &strOutput),
                 qPrintable(strOutput));
        // Reset to 0 so that the value compared next can only come from the driver and not from
        // the 17 set earlier.
        control = {V4L2_CID_BRIGHTNESS, 0};
        QCOMPARE(Ioctl(camera.nFd, VIDIOC_G_CTRL, &control), 0);
        QCOMPARE(control.value, -30);
        // The extended calls and the listing see the same values.
        v4l2_ext_control ext = {};
        ext.id = V4L2_CID_ZOOM_ABSOLUTE;
        v4l2_ext_controls exts = {};
        exts.which = V4L2_CTRL_WHICH_CUR_VAL;
        exts.count = 1;
        exts.controls = &ext;
        QCOMPARE(Ioctl(camera.nFd, VIDIOC_G_EXT_CTRLS, &exts), 0);
        QCOMPARE(ext.value, 345);
        // An inactive control follows the auto switch another process set.
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video0", "--set-ctrl", "focus_automatic_continuous=1"}, &strOutput),
                 qPrintable(strOutput));
        control = {V4L2_CID_FOCUS_ABSOLUTE, 50};
        // The refusal shows that this process sees the switch turned on by v4l2-ctl, although its
        // own file was open the whole time.
        QCOMPARE(Ioctl(camera.nFd, VIDIOC_S_CTRL, &control), EACCES);
    }

    // Processes writing at the same time lose none of each other's values.
    void concurrentWritersKeepEachOthersValues()
    {
        // %1 is the number of rounds, %2 the control and %3 the offset: with 12 and 200 the loop
        // sets 201 to 212. Each round starts a new v4l2-ctl, so each has to pick up the shared
        // values afresh. The first failure ends the script with 1.
        const QString strScript =
            QStringLiteral("for i in $(seq 1 %1); do v4l2-ctl -d /dev/video0 --set-ctrl %2=$((%3 + i)) || exit 1; "
                           "done");
        QProcess brightness, zoom;
        brightness.start("sh", {"-c", strScript.arg(12).arg("brightness").arg(0)});
        zoom.start("sh", {"-c", strScript.arg(12).arg("zoom_absolute").arg(200)});
        OpenCamera camera("/dev/video0");
        QVERIFY(camera.nFd >= 0);
        // This process writes a third control meanwhile.
        for (int i = 0; i < 200 && brightness.state() != QProcess::NotRunning; ++i)
        {
            // Both modes are ones the camera offers, so no write may be refused: any error here
            // comes from the competition for the values.
            v4l2_control control = {V4L2_CID_EXPOSURE_AUTO,
                                    i % 2 ? V4L2_EXPOSURE_MANUAL : V4L2_EXPOSURE_APERTURE_PRIORITY};
            QCOMPARE(Ioctl(camera.nFd, VIDIOC_S_CTRL, &control), 0);
            // Waiting this way runs Qt's event loop, which lets the QProcess notice that its
            // program has ended. With a plain sleep the state tested by the loop would not change.
            QTest::qWait(5);
        }
        const auto Why = [](QProcess& process) {
            return QString("exit %1 (%2): %3 %4")
                .arg(process.exitCode())
                .arg(process.exitStatus() == QProcess::NormalExit ? "normal" : "crashed")
                .arg(QString::fromUtf8(process.readAllStandardError()))
                .arg(QString::fromUtf8(process.readAllStandardOutput()));
        };
        // waitForFinished is false for a process that has already ended.
        const auto Ended = [](QProcess& process) {
            return process.state() == QProcess::NotRunning || process.waitForFinished(60000);
        };
        // Ended must be evaluated first, since the exit code means nothing until the process is
        // over.
        QVERIFY2(Ended(brightness) && brightness.exitCode() == 0, qPrintable(Why(brightness)));
        QVERIFY2(Ended(zoom) && zoom.exitCode() == 0, qPrintable(Why(zoom)));
        v4l2_control control = {V4L2_CID_BRIGHTNESS, 0};
        QCOMPARE(Ioctl(camera.nFd, VIDIOC_G_CTRL, &control), 0);
        // The last round of each script decides: 0 + 12 = 12 here and 200 + 12 = 212 for the zoom.
        // A writer that put back an outdated copy of the other's value would leave a smaller
        // number.
        QCOMPARE(control.value, 12);
        control = {V4L2_CID_ZOOM_ABSOLUTE, 0};
        QCOMPARE(Ioctl(camera.nFd, VIDIOC_G_CTRL, &control), 0);
        QCOMPARE(control.value, 212);

        // A writer waits for the one holding the values: while this process
        // holds the file's lock, v4l2-ctl's set does not get through; let
        // go, it does, and nothing of it is lost.
        const int nLockFd = open((m_pFolder->Path() + "/9-1.controls").toUtf8().constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(nLockFd >= 0);
        // flock binds the lock to this open file, so a client that opens the file for itself has
        // to wait for it.
        QCOMPARE(flock(nLockFd, LOCK_EX), 0);
        QProcess waiting;
        waiting.start("v4l2-ctl", {"-d", "/dev/video0", "--set-ctrl", "brightness=-7"});
        // Makes the second below count from the moment the client runs and not from when it was
        // asked to start.
        QVERIFY(waiting.waitForStarted(10000));
        // Only stored at this point: a QVERIFY that failed now would return with the lock still
        // held. It is checked once the lock has been released.
        const bool bFinishedWhileLocked = waiting.waitForFinished(1000);
        flock(nLockFd, LOCK_UN);
        close(nLockFd);
        QVERIFY(!bFinishedWhileLocked);
        QVERIFY(waiting.waitForFinished(30000) && waiting.exitCode() == 0);
        control = {V4L2_CID_BRIGHTNESS, 0};
        QCOMPARE(Ioctl(camera.nFd, VIDIOC_G_CTRL, &control), 0);
        QCOMPARE(control.value, -7);
        control = {V4L2_CID_ZOOM_ABSOLUTE, 0};
        QCOMPARE(Ioctl(camera.nFd, VIDIOC_G_CTRL, &control), 0);
        // The waiting client changed only the brightness, so the zoom has to survive its write.
        QCOMPARE(control.value, 212);
    }

    // A holder of the values that stalls (stopped, not killed) holds the
    // others up for a bounded time only: they go on with what they last saw.
    void stalledHolderHoldsOthersUpForABoundedTime()
    {
        // Unlike the previous test this one may create the file, so it does not need an earlier
        // test to have written any values.
        const int nLockFd = open((m_pFolder->Path() + "/9-1.controls").toUtf8().constData(),
                                 O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(nLockFd >= 0);
        QCOMPARE(flock(nLockFd, LOCK_EX), 0);
        QProcess waiting;
        waiting.start("v4l2-ctl", {"-d", "/dev/video0", "--get-ctrl", "zoom_absolute"});
        // The lock is held for the whole wait, so the client can end only by giving up on it. 20
        // seconds is the outer limit, and exit code 0 below means that it still delivered a value.
        const bool bFinished = waiting.waitForFinished(20000);
        flock(nLockFd, LOCK_UN);
        close(nLockFd);
        QVERIFY(bFinished);
        QCOMPARE(waiting.exitCode(), 0);
        // Giving up must leave a trace in the log, so that a value read without the lock can be
        // told from a normal one.
        QVERIFY(ReadFile(m_pFolder->Path() + "/log").contains("ctrl values file busy: 9-1"));
    }

    // A garbled values file (another program's, a half-written disk) is
    // read with bounds: values outside the range are clamped, junk ignored.
    void garbledValuesFileIsReadWithBounds()
    {
        QFile file(m_pFolder->Path() + "/9-1.controls");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The ids are written in decimal: 10094861 is 0x009a090d, zoom_absolute, 9963776 is
        // 0x00980900, brightness, and 10094849 is 0x009a0901, auto_exposure. The other lines use
        // an id the camera lacks or do not have the form of an entry.
        file.write("ctrl 10094861 99999999\nctrl 9963776 -2147483648\nctrl 1 5\nzoom 9999 nan 1\n"
                   "ctrl 10094849 0\nctrl 10094849 2\n"  // exposure modes the camera does not offer
                   "\xff\xfe garbage\nctrl\n");
        file.close();
        QString strOutput;
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video0", "--get-ctrl", "zoom_absolute,brightness,auto_exposure"},
                           &strOutput),
                 qPrintable(strOutput));
        // 99999999 is cut to the maximum 500 and -2147483648 to the minimum -64. Exposure shows
        // its default 3, because neither 0 nor 2 is in the camera's menu.
        QVERIFY2(strOutput.contains("zoom_absolute: 500") && strOutput.contains("brightness: -64") &&
                     strOutput.contains("auto_exposure: 3"),
                 qPrintable(strOutput));
        // The camera goes on as usual, and the file is whole again after a set.
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video0", "--set-ctrl", "zoom_absolute=222"}, &strOutput),
                 qPrintable(strOutput));
        OpenCamera camera("/dev/video0");
        v4l2_control control = {V4L2_CID_ZOOM_ABSOLUTE, 0};
        QCOMPARE(Ioctl(camera.nFd, VIDIOC_G_CTRL, &control), 0);
        QCOMPARE(control.value, 222);
        // A set writes the whole file anew from the values understood, so the unreadable lines
        // vanish with it.
        QVERIFY(!ReadFile(m_pFolder->Path() + "/9-1.controls").contains("garbage"));
    }

    // A camera can be given its own ranges and a focus without its auto
    // switch; v4l2-ctl lists them and the driver's rounding holds on them.
    void rangesConfiguredPerCamera()
    {
        // Ranges are written as min:max:step. Odd has legal extremes: a zoom with a single value
        // and a brightness step larger than its range. Past goes beyond UVC's two-byte fields:
        // 70000 is above 65535, focus is unsigned and cannot be -5, and -40000 is below -32768.
        QVERIFY(m_pFolder->SetCameras(QString(kCameras) +
                                          "usb=9-2 video=2 xu=0 controls=zoom,focus,brightness zoomrange=0:0:1 "
                                          "focusrange=10:90:20 brightnessrange=-64:64:1000 focusauto=0 name=Odd\n"
                                          "usb=9-3 video=4 xu=0 controls=zoom,focus,brightness zoomrange=0:70000:1 "
                                          "focusrange=-5:10:1 brightnessrange=-40000:0:1 name=Past\n",
                                      {"video0", "video2", "video4"}));
        QString strOutput;
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video2", "--list-ctrls"}, &strOutput), qPrintable(strOutput));
        for (const char* pLine : {"brightness 0x00980900 (int)    : min=-64 max=64 step=1000 default=0 value=0",
                                  "zoom_absolute 0x009a090d (int)    : min=0 max=0 step=1 default=0 value=0",
                                  "focus_absolute 0x009a090a (int)    : min=10 max=90 step=20 default=10 value=10"})
            QVERIFY2(strOutput.contains(pLine), qPrintable(strOutput));
        QVERIFY2(!strOutput.contains("focus_automatic"), qPrintable(strOutput));
        // Without an automatic switch nothing can hold the focus, so it must be settable from the
        // start.
        QVERIFY2(!strOutput.contains("inactive"), qPrintable(strOutput));
        // 10 + 20k, the nearest to 47 is 50; 64 rounds back to the minimum.
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video2", "--set-ctrl", "focus_absolute=47,brightness=64",
                                        "--get-ctrl", "focus_absolute,brightness"},
                           &strOutput),
                 qPrintable(strOutput));
        // Brightness 64 lies 128 above the minimum. The next step would be 1000 above it, so the
        // nearest one is the minimum itself.
        QVERIFY2(strOutput.contains("focus_absolute: 50") && strOutput.contains("brightness: -64"),
                 qPrintable(strOutput));
        // The first camera keeps its own ranges and values.
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video0", "--list-ctrls"}, &strOutput), qPrintable(strOutput));
        QVERIFY2(strOutput.contains("zoom_absolute 0x009a090d (int)    : min=100 max=500 step=1 default=100"),
                 qPrintable(strOutput));
        // Ranges no UVC descriptor can declare are not taken: the defaults stay.
        QVERIFY2(RunClient("v4l2-ctl", {"-d", "/dev/video4", "--list-ctrls"}, &strOutput), qPrintable(strOutput));
        for (const char* pLine : {"brightness 0x00980900 (int)    : min=-64 max=64 step=1 default=0",
                                  "zoom_absolute 0x009a090d (int)    : min=100 max=500 step=1 default=100",
                                  "focus_absolute 0x009a090a (int)    : min=0 max=250 step=5"})
            QVERIFY2(strOutput.contains(pLine), qPrintable(strOutput));
        // Puts back the single camera for the tests that follow and waits until the two extra
        // cameras' nodes have gone.
        QVERIFY(m_pFolder->SetCameras(kCameras, {"video0", "video1"}));
        QVERIFY(TestCamFolder::WaitForNodes({"video4"}, false));
        QVERIFY(TestCamFolder::WaitForNodes({"video2"}, false));
    }

    void ffmpegCapturesThroughIt_data()
    {
        QTest::addColumn<QString>("strFormat");
        QTest::addColumn<QString>("strSize");
        QTest::newRow("Motion-JPEG") << "mjpeg" << "1280x720";
        QTest::newRow("YUYV") << "yuyv422" << "640x480";
    }
    void ffmpegCapturesThroughIt()
    {
        QFETCH(QString, strFormat);
        QFETCH(QString, strSize);
        const QString strFile = m_pFolder->Path() + "/ffmpeg-%02d.png";
        QString strOutput;
        // -y lets the second row overwrite the first row's pictures, and -nostdin stops ffmpeg
        // from reading the test's input. The files are numbered from 01 to 10.
        QVERIFY2(RunClient("ffmpeg", {"-hide_banner", "-nostdin", "-f", "v4l2", "-input_format", strFormat,
                                      "-video_size", strSize, "-i", "/dev/video0", "-frames:v", "10", "-y", strFile},
                           &strOutput),
                 qPrintable(strOutput));
        const QImage last(m_pFolder->Path() + "/ffmpeg-10.png");
        // Also catches a run that wrote too few pictures: the tenth would be missing and give 0x0,
        // or be left over from the other row, which uses a different size.
        QCOMPARE(QString("%1x%2").arg(last.width()).arg(last.height()), strSize);
        CheckScene(last);
        // The square at the bottom moves from picture to picture (on a busy
        // machine two pictures may lie a whole cycle apart, so not any two).
        auto bottom = [this](int nPicture) {
            // Padded to two digits to match ffmpeg's %02d: 1 becomes 01.
            const QImage image(m_pFolder->Path() + QString("/ffmpeg-%1.png").arg(nPicture, 2, 10, QChar('0')));
            // Only the lowest quarter is compared, rows 360 to 479 at 640x480, where the moving
            // square is.
            return image.copy(0, image.height() * 3 / 4, image.width(), image.height() / 4);
        };
        const QImage first = bottom(1);
        bool bMoved = false;
        for (int i = 2; i <= 10; ++i)
            bMoved = bMoved || bottom(i) != first;
        QVERIFY(bMoved);
        const QStringList log = QString::fromUtf8(ReadFile(m_pFolder->Path() + "/log")).split('\n').filter("s_fmt video0");
        QVERIFY(!log.isEmpty());
        // Earlier tests and trial requests log formats too, so only the last entry shows what
        // ffmpeg ended up capturing with.
        QVERIFY2(log.last().endsWith((strFormat == "mjpeg" ? "MJPG " : "YUYV ") + strSize), qPrintable(log.last()));
    }
};

QTEST_MAIN(TestTestCam)
#include "tst_testcam.moc"
