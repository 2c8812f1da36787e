// The local camera of the macOS build: the delegate's frame read protocol,
// AVFoundationCamera's frames and vendor commands, the vendor-command layer
// against the USB test double, and the demo camera through the whole path.

#include "Camera/AVFoundationCamera.h"
#include "ControlCodes.h"
#include "Camera/CaptureDelegate.h"
#include "Camera/MacCamera.h"
#include "Camera/UVCCameraControl.h"
#include "ControlErrorLog.h"
#include "Platform/DemoCamera.h"
#include "doubles/FakeCapture.h"
#include "doubles/FakeUsb.h"
#include "ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QtTest>

#include <cstring>

using namespace Platform;

namespace
{
// The fake USB device and the cameras under test must use the same pair, since the vendor commands
// go to the USB device that matches it. The "no such device" row breaks the match on purpose.
constexpr int kVendor = 1133;
constexpr int kProduct = 2085;

// Builds a working device. The failure tests take a fresh copy and break one field, so a row shows
// the effect of that fault alone.
FakeUsbDeviceConfig CameraUsb()
{
    FakeUsbDeviceConfig config;
    config.nVendorID = kVendor;
    config.nProductID = kProduct;
    FakeUsbInterfaceConfig streaming;
    // Subclass 2 is video streaming in the USB video class. With this interface first, code that
    // took the first interface without checking its subclass would send to index 0, while
    // vendorCommands expects index 1.
    streaming.nSubClass = 2;
    config.vecInterfaces = {streaming, FakeUsbInterfaceConfig()};  // control interface second
    return config;
}

// Thread names of this process, as the system shows them.
QStringList ThreadNames()
{
    // The system keeps at most 15 characters of a thread name and ends the file with a line break,
    // hence the trimming. A thread that ends between the listing and the open is skipped.
    QStringList names;
    for (const QString& strTask : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        QFile file("/proc/self/task/" + strTask + "/comm");
        if (file.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(file.readAll()).trimmed();
    }
    return names;
}

using Operation = bool (AVFoundationCamera::*)();

// Polls GetFrame (one call per try, each success paired with ReleaseFrame)
// until a frame of the given width arrives; -1 takes any width. With
// bNoMisses every call must succeed (a frame is already there).
bool WaitForFrame(ICamera* pCamera, int nWantedWidth, QImage* pFrame, int* pnSize, unsigned char** ppBuffer = nullptr,
                  bool bNoMisses = false)
{
    // The limit of 5 s turns a frame that never comes into a failed test instead of a hang.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000)
    {
        unsigned char* pBuffer = nullptr;
        int nSize = 0, nWidth = 0, nHeight = 0;
        if (pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
        {
            const bool bWanted = nWantedWidth < 0 || nWidth == nWantedWidth;
            // The QImage constructor only wraps the camera's memory, so the deep copy has to be
            // made before ReleaseFrame gives the buffer back.
            if (bWanted)
            {
                *pFrame = QImage(pBuffer, nWidth, nHeight, nWidth * 4, QImage::Format_ARGB32).copy();
                *pnSize = nSize;
                // The address is handed out for comparison only; it must not be read through after
                // ReleaseFrame.
                if (ppBuffer)
                    *ppBuffer = pBuffer;
            }
            // Released for unwanted frames as well, because every successful GetFrame needs its
            // ReleaseFrame before the next try.
            pCamera->ReleaseFrame();
            if (bWanted)
                return true;
        }
        else if (bNoMisses)
        {
            return false;
        }
        // Keeps Qt events running between tries, unlike a plain sleep.
        QTest::qWait(5);
    }
    return false;
}
} // namespace

// Lets both types serve as test data columns. The macro has to stand outside any namespace, so it
// follows the unnamed one.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Platform::FakeUsbDeviceConfig)

class TestMacCamera : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ControlErrorLog::Install(); }
    void cleanupTestCase() { ControlErrorLog::Uninstall(); }
    // Runs before each test function and each data row. Take also empties the log, so messages
    // from one row cannot be counted in the next.
    void init() { ControlErrorLog::Take(); }

    void readFrameProtocol()
    {
        CaptureDelegate delegate;
        int nSize = 0, nWidth = -1, nHeight = -1;
        // read_frame answers 1 when there is no frame yet, -2 when the buffer is missing or too
        // small, -1 when the frame cannot be read and 0 on success.
        QCOMPARE(delegate.read_frame(nullptr, &nSize, &nWidth, &nHeight), 1);
        QCOMPARE(nSize, 0);

        // 6 x 3 pixels in rows of 32 bytes (8 bytes of padding each).
        delegate.captureOutput(nullptr, SampleBuffer(MakeTestImage(6, 3, 32, 7)), nullptr);
        // A null buffer is how a caller asks for the size: the answer is -2 with the needed bytes
        // in nSize, while width and height stay untouched.
        QCOMPARE(delegate.read_frame(nullptr, &nSize, &nWidth, &nHeight), -2);
        QCOMPARE(nSize, 32 * 3);  // bytes per row x height
        QCOMPARE(nWidth, -1);

        // 96 bytes are asked for although the packed frame fills only 6 * 3 * 4 = 72. The 0xAB
        // filler shows whether the other 24 are written to.
        std::vector<unsigned char> vecBuffer(size_t(nSize), 0xAB);
        QCOMPARE(delegate.read_frame(vecBuffer.data(), &nSize, &nWidth, &nHeight), 0);
        QCOMPARE(nWidth, 6);
        QCOMPARE(nHeight, 3);
        // The copy drops the row padding. Pixel (2, 1) sits at byte 1 * 32 + 2 * 4 = 40 in the
        // source and at (1 * 6 + 2) * 4 = 32 here.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x)
            {
                const unsigned char* p = vecBuffer.data() + (y * 6 + x) * 4;  // rows of width * 4
                QCOMPARE(int(p[0]), x);
                QCOMPARE(int(p[1]), y);
                QCOMPARE(int(p[2]), 7);
                QCOMPARE(int(p[3]), 255);
            }
        for (size_t i = 6 * 3 * 4; i < vecBuffer.size(); ++i)
            QCOMPARE(int(vecBuffer[i]), 0xAB);  // nothing past the packed frame

        // The same frame stays current and reads again.
        std::vector<unsigned char> vecAgain(size_t(nSize), 0);
        // Reading does not consume the frame: the same pixels come back until captureOutput
        // delivers another.
        QCOMPARE(delegate.read_frame(vecAgain.data(), &nSize, &nWidth, &nHeight), 0);
        QVERIFY(std::memcmp(vecAgain.data(), vecBuffer.data(), 6 * 3 * 4) == 0);
    }

    void unreadableFramesAreRefused_data()
    {
        QTest::addColumn<int>("nWidth");
        QTest::addColumn<int>("nHeight");
        QTest::addColumn<int>("nBytesPerRow");
        QTest::addColumn<bool>("bAllocate");
        QTest::newRow("no memory") << 4 << 4 << 16 << false;
        // Four pixels need 16 bytes, so copying rows of 12 would run into the next row and, in the
        // last one, past the image.
        QTest::newRow("rows shorter than the pixels") << 4 << 4 << 12 << true;
        QTest::newRow("no width") << 0 << 4 << 16 << true;
        // 0x40000000 rows of 4 bytes make 2^32 bytes, which becomes 0 in 32 bits. The image gets
        // no memory, so the row costs nothing to run.
        QTest::newRow("too large to address") << 1 << 0x40000000 << 4 << false;
    }
    void unreadableFramesAreRefused()
    {
        QFETCH(int, nWidth);
        QFETCH(int, nHeight);
        QFETCH(int, nBytesPerRow);
        QFETCH(bool, bAllocate);
        CaptureDelegate delegate;
        auto pImage = std::make_shared<ImageBuffer>(nWidth, nHeight, nBytesPerRow, bAllocate);
        delegate.captureOutput(nullptr, SampleBuffer(pImage), nullptr);
        // 64 bytes hold 4 x 4 pixels, so for the 4 x 4 rows the refusal cannot be blamed on a
        // small buffer.
        std::vector<unsigned char> vecBuffer(64);
        int nSize = 64, nOutWidth = -1, nOutHeight = -1;
        QCOMPARE(delegate.read_frame(vecBuffer.data(), &nSize, &nOutWidth, &nOutHeight), -1);
        QCOMPARE(nOutWidth, -1);
        // The refusal has to give back any lock it took, otherwise the image would stay locked.
        QCOMPARE(pImage->LockCount(), 0);  // unlocked again
    }

    void getFrameGrowsTheBufferAndRepacks()
    {
        FakeUsbHost usb;
        usb.AddDevice(CameraUsb());
        // The fake USB host and the capture list must be in place before Open, which looks the
        // camera up in them. As locals they also outlast the camera, which is released at the end
        // of the test.
        ScopedUsbHost scopedUsb(&usb);
        auto pDevice = std::make_shared<FakeCaptureDevice>("cam", "Doc Cam", "x");
        ScopedCaptureDevices devices({pDevice});

        AVFoundationCamera* pCamera = new AVFoundationCamera;
        QVERIFY(pCamera->Open(0, kVendor, kProduct));
        QVERIFY(pCamera->IsOpened());
        QVERIFY(pDevice->IsStreaming());
        // Frames are delivered on a thread of their own, so a pushed frame may become visible only
        // some polls later.
        QVERIFY(ThreadNames().contains("cameraQueue"));

        unsigned char* pBuffer = nullptr;
        int nSize = 0, nWidth = 0, nHeight = 0;
        // Streaming has begun but no frame was pushed: GetFrame fails and leaves the pointer
        // alone.
        QVERIFY(!pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));  // nothing yet
        QVERIFY(!pBuffer);

        // First frame: a read reports -2, the buffer grows, the second read
        // in the same call succeeds.
        pDevice->PushFrame(MakeTestImage(10, 4, 10 * 4 + 24, 1));
        QImage frame;
        QVERIFY(WaitForFrame(pCamera, -1, &frame, &nSize));
        QCOMPARE(frame.size(), QSize(10, 4));
        // The source has 64 bytes per row, but GetFrame reports the packed size: 160 bytes, not
        // 256.
        QCOMPARE(nSize, 10 * 4 * 4);
        // A test pixel stores x, y and the seed in its first three bytes. In a 32-bit ARGB image
        // on a little-endian machine these are blue, green and red, so x = 9, y = 3 and seed 1
        // read as (1, 3, 9).
        QCOMPARE(frame.pixel(9, 3), qRgba(1, 3, 9, 255));
        QCOMPARE(frame.pixel(0, 1), qRgba(1, 1, 0, 255));

        // A larger frame needs a larger buffer. The earlier frame stays
        // current until it arrives, so no call may fail: the grown buffer is
        // read within the same GetFrame.
        pDevice->PushFrame(MakeTestImage(20, 8, 20 * 4, 2));
        unsigned char* pLarge = nullptr;
        QVERIFY(WaitForFrame(pCamera, 20, &frame, &nSize, &pLarge, true));
        QCOMPARE(frame.height(), 8);
        QCOMPARE(nSize, 20 * 8 * 4);
        QCOMPARE(frame.pixel(19, 7), qRgba(2, 7, 19, 255));

        // A smaller one fits in the buffer there is.
        pDevice->PushFrame(MakeTestImage(5, 2, 5 * 4 + 12, 3));
        unsigned char* pSmall = nullptr;
        QVERIFY(WaitForFrame(pCamera, 5, &frame, &nSize, &pSmall, true));
        // The buffer is kept and not reallocated to the smaller size, while nSize follows the
        // frame: 40 bytes inside a buffer that held 640.
        QCOMPARE(pSmall, pLarge);
        QCOMPARE(nSize, 5 * 2 * 4);
        QCOMPARE(frame.pixel(4, 1), qRgba(3, 1, 4, 255));

        pCamera->Release();
        QVERIFY(!pDevice->IsStreaming());
        // Release also has to give back the USB interfaces taken during Open.
        QCOMPARE(usb.LiveInterfaces(), 0);
    }

    void openFails_data()
    {
        QTest::addColumn<int>("nIndex");
        QTest::addColumn<bool>("bInUse");
        QTest::addColumn<QString>("strOpenError");
        // One device is listed, so 1 is the first index out of range.
        QTest::newRow("index past the end") << 1 << false << QString();
        QTest::newRow("negative index") << -1 << false << QString();
        QTest::newRow("in use by another application") << 0 << true << QString();
        QTest::newRow("input cannot be created") << 0 << false << QString("permission denied");
    }
    void openFails()
    {
        QFETCH(int, nIndex);
        QFETCH(bool, bInUse);
        QFETCH(QString, strOpenError);
        FakeUsbHost usb;
        usb.AddDevice(CameraUsb());
        ScopedUsbHost scopedUsb(&usb);
        auto pDevice = std::make_shared<FakeCaptureDevice>("cam", "Doc Cam", "x");
        pDevice->SetInUse(bInUse);
        pDevice->SetOpenError(strOpenError.toStdString());
        ScopedCaptureDevices devices({pDevice});

        AVFoundationCamera* pCamera = new AVFoundationCamera;
        // An index out of range, a busy device and a failing input look the same to the caller:
        // Open answers false and the camera stays closed.
        QVERIFY(!pCamera->Open(nIndex, kVendor, kProduct));
        QVERIFY(!pCamera->IsOpened());
        unsigned char* pBuffer = nullptr;
        int nSize = 0, nWidth = 0, nHeight = 0;
        QVERIFY(!pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        QVERIFY(pCamera->Auto());  // answers true; nothing sent without a camera
        // Release is called after a failed Open as well, and must cope with a camera that holds no
        // device.
        pCamera->Release();
        QVERIFY(usb.Requests().empty());
        QCOMPARE(pDevice->OpenCount(), 0);
    }

    // The list changed between the device manager's look and the open (a
    // camera unplugged in between): the camera of that identity is opened,
    // or none, never the one that moved into its place.
    void openFollowsTheIdentityNotTheIndex()
    {
        FakeUsbHost usb;
        usb.AddDevice(CameraUsb());
        ScopedUsbHost scopedUsb(&usb);
        // The two share name and model, so the unique identifier alone can tell them apart.
        auto pFirst = std::make_shared<FakeCaptureDevice>("first", "Doc Cam", "x");
        auto pSecond = std::make_shared<FakeCaptureDevice>("second", "Doc Cam", "x");
        ScopedCaptureDevices devices({pFirst, pSecond});

        AVFoundationCamera* pCamera = new AVFoundationCamera;
        // Index 0 points to the first camera and the identifier to the second: the identifier
        // wins.
        QVERIFY(pCamera->Open(0, kVendor, kProduct, "second"));
        QCOMPARE(pFirst->OpenCount(), 0);
        QCOMPARE(pSecond->OpenCount(), 1);
        pCamera->Release();

        pCamera = new AVFoundationCamera;
        // Index 0 is valid here, but an identifier that is not in the list must fail instead of
        // falling back to the index.
        QVERIFY(!pCamera->Open(0, kVendor, kProduct, "gone"));
        QCOMPARE(pFirst->OpenCount(), 0);
        QCOMPARE(pSecond->OpenCount(), 1);
        pCamera->Release();

        pCamera = new AVFoundationCamera;
        // Index and identifier agree. The count goes to 2 because it adds up over the whole test.
        QVERIFY(pCamera->Open(1, kVendor, kProduct, "second"));  // still where it was
        QCOMPARE(pSecond->OpenCount(), 2);
        pCamera->Release();
    }

    void startCapturingWhileRunning()
    {
        ScopedUsbHost scopedUsb(nullptr);
        // No device is added to this host, yet init below succeeds: capture does not depend on
        // finding the USB side.
        FakeUsbHost usb;
        ScopedUsbHost scopedFake(&usb);
        auto pDevice = std::make_shared<FakeCaptureDevice>("cam", "Doc Cam", "x");
        ScopedCaptureDevices devices({pDevice});
        MacCamera* pCamera = (new MacCamera)->init(0, kVendor, kProduct);
        QVERIFY(pCamera);
        // 0 means capturing and -1 means not capturing, so the result must not be used as a truth
        // value. A start while capture is running is refused with -1.
        QCOMPARE(pCamera->is_capturing(), 0);
        QCOMPARE(pCamera->start_capturing(320, 240), -1);
        pCamera->free();
        // free stops the capture but leaves the object alive, hence the separate delete.
        QCOMPARE(pCamera->is_capturing(), -1);
        delete pCamera;
        // Index 3 is past the single device, and init reports that with a null pointer.
        QVERIFY(!(new MacCamera)->init(3, kVendor, kProduct));
    }

    void vendorCommands_data()
    {
        QTest::addColumn<Operation>("operation");
        // One byte per request expected, in order: Auto sends two requests, the other commands
        // one. An empty array means that nothing may be sent.
        QTest::addColumn<QByteArray>("commands");
        QTest::addColumn<bool>("bResult");
        QTest::newRow("Auto") << &AVFoundationCamera::Auto << QByteArray("\x35\x36") << true;
        QTest::newRow("LedOn") << &AVFoundationCamera::LedOn << QByteArray("\x48") << true;
        QTest::newRow("LedOff") << &AVFoundationCamera::LedOff << QByteArray("\x49") << true;
        QTest::newRow("ZoomIn") << &AVFoundationCamera::ZoomIn << QByteArray("\x31") << true;
        QTest::newRow("ZoomOut") << &AVFoundationCamera::ZoomOut << QByteArray("\x32") << true;
        QTest::newRow("Brighten") << &AVFoundationCamera::Brighten << QByteArray("\x41") << true;
        QTest::newRow("Darken") << &AVFoundationCamera::Darken << QByteArray("\x40") << true;
        QTest::newRow("FocusFar") << &AVFoundationCamera::FocusFar << QByteArray("\x33") << true;
        QTest::newRow("FocusNear") << &AVFoundationCamera::FocusNear << QByteArray("\x34") << true;
        QTest::newRow("Negative") << &AVFoundationCamera::Negative << QByteArray("\x38") << true;
        QTest::newRow("BlackWhite") << &AVFoundationCamera::BlackWhite << QByteArray("\x50") << true;
        QTest::newRow("SpareControl") << &AVFoundationCamera::SpareControl << QByteArray("\x51") << true;
        QTest::newRow("StopAdjust") << &AVFoundationCamera::StopAdjust << QByteArray("\x30") << true;
        // This operation and the three after it have no vendor command: they answer false and must
        // not reach the device.
        QTest::newRow("Rotate") << &AVFoundationCamera::Rotate << QByteArray() << false;
        QTest::newRow("Mirror") << &AVFoundationCamera::Mirror << QByteArray() << false;
        QTest::newRow("Freeze") << &AVFoundationCamera::Freeze << QByteArray() << false;
        QTest::newRow("Mosaic") << &AVFoundationCamera::Mosaic << QByteArray() << false;
    }
    void vendorCommands()
    {
        QFETCH(Operation, operation);
        QFETCH(QByteArray, commands);
        QFETCH(bool, bResult);
        FakeUsbHost usb;
        usb.AddDevice(CameraUsb());
        ScopedUsbHost scopedUsb(&usb);
        ScopedCaptureDevices devices({std::make_shared<FakeCaptureDevice>("cam", "Doc Cam", "x")});
        AVFoundationCamera* pCamera = new AVFoundationCamera;
        QVERIFY(pCamera->Open(0, kVendor, kProduct));

        QCOMPARE((pCamera->*operation)(), bResult);
        const std::vector<FakeUsbRequest> vecRequests = usb.Requests();
        // Checked before the loop, which uses the index for both lists.
        QCOMPARE(int(vecRequests.size()), commands.size());
        for (int i = 0; i < commands.size(); ++i)
        {
            const FakeUsbRequest& request = vecRequests[size_t(i)];
            // This is the position in the device's interface list. The low byte of wIndex below is
            // the interface number from the descriptors, 0 here, so the two may differ.
            QCOMPARE(request.nInterface, 1);  // the video-control interface
            QCOMPARE(int(request.nPipeRef), 0);
            // 0x21 is a class request from host to device addressed to an interface, and 0x01 sets
            // the current value of a control.
            QCOMPARE(int(request.bmRequestType), 0x21);
            QCOMPARE(int(request.bRequest), 0x01);
            // Control 4 of extension unit 5 on interface 0, as the descriptors declare.
            QCOMPARE(int(request.wValue), 0x0400);
            // The high byte holds the unit and the low byte the interface number, just as wValue
            // holds the control in its high byte.
            QCOMPARE(int(request.wIndex), 0x0500);
            QCOMPARE(int(request.wLength), 4);
            QCOMPARE(request.wLenDoneOnEntry, 0u);
            QVERIFY(request.bInterfaceOpen);
            // The first three bytes are the same in all commands; only the fourth selects the
            // operation.
            const std::vector<uint8_t> vecExpected = {0x20, 0x46, 0xB4, uint8_t(commands[i])};
            QCOMPARE(request.vecData, vecExpected);
        }
        // Opened and closed around every single request.
        QCOMPARE(usb.OpenCount(), commands.size());
        // With one open and one close per request, the interface is free for others between two
        // commands.
        QCOMPARE(usb.CloseCount(), commands.size());
        pCamera->Release();
        QVERIFY(ControlErrorLog::Take().isEmpty());
    }

    void negativeAlternates()
    {
        FakeUsbHost usb;
        usb.AddDevice(CameraUsb());
        ScopedUsbHost scopedUsb(&usb);
        ScopedCaptureDevices devices({std::make_shared<FakeCaptureDevice>("cam", "Doc Cam", "x")});
        // Both rounds use the same fake device, so starting again at 0x38 shows that the toggle
        // lives in the camera object and not in the device.
        for (int nRound = 0; nRound < 2; ++nRound)  // each new camera starts with 0x38
        {
            // Without this the second round would also see the three requests of the first.
            usb.ClearRequests();
            AVFoundationCamera* pCamera = new AVFoundationCamera;
            QVERIFY(pCamera->Open(0, kVendor, kProduct));
            QVERIFY(pCamera->Negative());
            QVERIFY(pCamera->Negative());
            QVERIFY(pCamera->Negative());
            pCamera->Release();
            const std::vector<FakeUsbRequest> vecRequests = usb.Requests();
            QCOMPARE(int(vecRequests.size()), 3);
            QCOMPARE(int(vecRequests[0].vecData[3]), 0x38);
            QCOMPARE(int(vecRequests[1].vecData[3]), 0x37);
            QCOMPARE(int(vecRequests[2].vecData[3]), 0x38);
        }
    }

    void firstOfTwoIdenticalCamerasIsUsed()
    {
        FakeUsbHost usb;
        usb.AddDevice(CameraUsb());
        usb.AddDevice(CameraUsb());
        ScopedUsbHost scopedUsb(&usb);
        UVCCameraControl control;
        control.initWithVendorID(kVendor, kProduct);
        unsigned char szCommand[4] = {0x20, 0x46, 0xB4, 0x31};
        QVERIFY(control.setCommand(4, szCommand));
        QCOMPARE(int(usb.Requests().size()), 1);
        // Both devices match the pair of identifiers. The request must reach the one added first,
        // and the count above shows that the other gets none.
        QCOMPARE(usb.Requests()[0].nDevice, 0);
    }

    void controlFailuresAreLogged_data()
    {
        QTest::addColumn<FakeUsbDeviceConfig>("config");
        // initLog holds what the initialisation logs and commandLog what every later command logs.
        // nRequests is the number of requests per command that reach the device.
        QTest::addColumn<QStringList>("initLog");
        QTest::addColumn<QString>("commandLog");
        QTest::addColumn<int>("nRequests");

        // The vendor matches and the product does not: both have to match for the device to be
        // used.
        FakeUsbDeviceConfig other = CameraUsb();
        other.nProductID = 1;
        QTest::newRow("no such device")
            << other << QStringList{"CameraControl Error: IOCreatePlugInInterfaceForService returned 0xe00002c0."}
            << "CameraControl Error: No interface to send request" << 0;
        FakeUsbDeviceConfig config = CameraUsb();
        config.nPlugInError = kIOReturnNotPrivileged;
        QTest::newRow("device plug-in fails")
            << config << QStringList{"CameraControl Error: IOCreatePlugInInterfaceForService returned 0xe00002c1."}
            << "CameraControl Error: No interface to send request" << 0;
        // Starts again from a working device, so the fault of the previous row is gone. The later
        // rows do the same.
        config = CameraUsb();
        config.nQueryError = E_NOINTERFACE;
        // -2147483644 is 0x80000004 read as a signed number. The row for the interface further
        // down logs the same code in hexadecimal.
        QTest::newRow("device interface refused")
            << config << QStringList{"CameraControl Error: QueryInterface returned -2147483644."}
            << "CameraControl Error: No interface to send request" << 0;
        config = CameraUsb();
        config.nIteratorError = kIOReturnNoDevice;
        // Nothing is logged while the interfaces are searched, so the fault first shows when a
        // command finds no interface.
        QTest::newRow("iterator fails silently")
            << config << QStringList() << "CameraControl Error: No interface to send request" << 0;
        config = CameraUsb();
        // Removes the control interface and leaves the streaming one, which must not be used in
        // its place.
        config.vecInterfaces.pop_back();
        QTest::newRow("no video-control interface")
            << config << QStringList() << "CameraControl Error: No interface to send request" << 0;
        config = CameraUsb();
        config.vecInterfaces[1].nPlugInError = kIOReturnNoDevice;
        QTest::newRow("interface plug-in fails")
            << config << QStringList{"CameraControl Error: Unable to create a plug-in (e00002c0)"}
            << "CameraControl Error: No interface to send request" << 0;
        config = CameraUsb();
        config.vecInterfaces[1].nQueryError = E_NOINTERFACE;
        QTest::newRow("interface interface refused")
            << config
            << QStringList{QString::fromUtf8(
                   "CameraControl Error: Couldn\xE2\x80\x99t create a device interface for the interface (80000004)")}
            << "CameraControl Error: No interface to send request" << 0;
        config = CameraUsb();
        // The interface is opened per command, so the initialisation succeeds without a message
        // and the failure appears only when a command is sent.
        config.vecInterfaces[1].nOpenError = kIOReturnExclusiveAccess;
        QTest::newRow("interface used elsewhere")
            << config << QStringList() << "CameraControl Error: Unable to open interface (e00002c5)" << 0;
        config = CameraUsb();
        // The only row with a request count of 1: the interface opens and the request goes out
        // before it fails.
        config.vecInterfaces[1].nRequestError = kIOUSBPipeStalled;
        QTest::newRow("request fails")
            << config << QStringList() << "CameraControl Error: Control request failed: e000404f" << 1;
        // In the rows below the interface is found but the unit is not, so the commands name the
        // unit as missing and send nothing.
        const QStringList noUnit{"CameraControl Error: No vendor extension unit with control 4"};
        const QString noUnitCommand = "CameraControl Error: No vendor extension unit to send request";
        config = CameraUsb();
        config.vecConfigDescriptor = MakeUvcConfigDescriptor(0, {});
        QTest::newRow("no vendor extension unit") << config << noUnit << noUnitCommand << 0;
        config = CameraUsb();
        // The unit exists but declares controls 1 to 3 only. Finding a unit is not enough; it must
        // declare control 4.
        config.vecConfigDescriptor = MakeUvcConfigDescriptor(5, {1, 2, 3});
        QTest::newRow("vendor unit without control 4") << config << noUnit << noUnitCommand << 0;
        config = CameraUsb();
        // The parser has to stop at the end of the bytes it was given, whatever lengths the cut
        // entries declare.
        config.vecConfigDescriptor.resize(30);  // cut inside the units
        QTest::newRow("truncated descriptor") << config << noUnit << noUnitCommand << 0;
        config = CameraUsb();
        // Two different messages result: the initialisation logs the failed read, and each command
        // then reports the missing unit.
        config.nDescriptorError = kIOReturnNoDevice;
        QTest::newRow("descriptor unreadable")
            << config
            << QStringList{"CameraControl Error: GetConfigurationDescriptorPtr returned 0xe00002c0."}
            << noUnitCommand << 0;
    }

    void vendorTargetFromTheDescriptors_data()
    {
        QTest::addColumn<int>("nUnit");
        QTest::addColumn<QVector<int>>("selectors");
        QTest::addColumn<int>("nInterface");
        QTest::addColumn<int>("nIndex");
        // The expected index is unit * 256 + interface number: unit 12 on interface 2 gives
        // 0x0C02.
        QTest::newRow("unit 5, interface 0") << 5 << QVector<int>{4} << 0 << 0x0500;
        // Control 4 stands third in this list, so it must be looked up by number and not by place.
        QTest::newRow("unit 7, more controls") << 7 << QVector<int>{1, 2, 4, 9} << 0 << 0x0700;
        QTest::newRow("control interface 2") << 12 << QVector<int>{4} << 2 << 0x0C02;
    }
    void vendorTargetFromTheDescriptors()
    {
        QFETCH(int, nUnit);
        QFETCH(QVector<int>, selectors);
        QFETCH(int, nInterface);
        QFETCH(int, nIndex);
        FakeUsbDeviceConfig config = CameraUsb();
        config.vecConfigDescriptor =
            MakeUvcConfigDescriptor(nUnit, std::vector<int>(selectors.begin(), selectors.end()), nInterface);
        FakeUsbHost usb;
        usb.AddDevice(config);
        ScopedUsbHost scopedUsb(&usb);
        UVCCameraControl control;
        control.initWithVendorID(kVendor, kProduct);
        // True only after a unit with the needed control was found, so it separates a failed
        // search from a failed request.
        QVERIFY(control.HasVendorUnit());
        unsigned char szCommand[4] = {0x20, 0x46, 0xB4, 0x31};
        QVERIFY(control.setCommand(4, szCommand));
        QCOMPARE(int(usb.Requests().size()), 1);
        // The control stays 4 in all rows; unit and interface change wIndex alone.
        QCOMPARE(int(usb.Requests()[0].wValue), 0x0400);
        QCOMPARE(int(usb.Requests()[0].wIndex), nIndex);
        QVERIFY(ControlErrorLog::Take().isEmpty());
    }
    void controlFailuresAreLogged()
    {
        QFETCH(FakeUsbDeviceConfig, config);
        QFETCH(QStringList, initLog);
        QFETCH(QString, commandLog);
        QFETCH(int, nRequests);
        FakeUsbHost usb;
        usb.AddDevice(config);
        ScopedUsbHost scopedUsb(&usb);

        UVCCameraControl control;
        // Returns the object itself in the failure rows too, so the result does not tell whether a
        // usable control was found. The log and the commands do.
        QCOMPARE(control.initWithVendorID(kVendor, kProduct), &control);
        QCOMPARE(ControlErrorLog::Take(), initLog);
        unsigned char szCommand[4] = {0x20, 0x46, 0xB4, 0x48};
        for (int i = 0; i < 2; ++i)  // not retried: every command fails the same way
        {
            QVERIFY(!control.setCommand(4, szCommand));
            QCOMPARE(ControlErrorLog::Take(), QStringList{commandLog});
        }
        // Two commands were sent, so the row with a failing request leaves two requests and the
        // others none.
        QCOMPARE(int(usb.Requests().size()), nRequests * 2);
        QCOMPARE(usb.OpenCount(), usb.CloseCount());  // closed even after a failed request
    }

    void cameraWithoutControlChangesNothingAndSaysSoOnce()
    {
        FakeUsbHost usb;  // no USB device at all
        ScopedUsbHost scopedUsb(&usb);
        ScopedCaptureDevices devices({std::make_shared<FakeCaptureDevice>("cam", "Doc Cam", "x")});
        AVFoundationCamera* pCamera = new AVFoundationCamera;
        QVERIFY(pCamera->Open(0, kVendor, kProduct));
        // Discards what opening the camera logged, so that the count below covers the button
        // presses alone.
        ControlErrorLog::Take();
        // No vendor unit and no standard controls: nothing the buttons could
        // do, so they answer false (and are shown disabled), and each missing
        // control is logged once, not once per press.
        for (int i = 0; i < 3; ++i)
        {
            // An open camera without the control answers false, whereas openFails expects true
            // from Auto on a camera that never opened.
            QVERIFY(!pCamera->Auto());
            QVERIFY(!pCamera->ZoomIn());
            pCamera->StopAdjust();
        }
        // Six failed presses leave two messages, one for Auto and one for ZoomIn. StopAdjust is
        // called as well and must add none.
        QCOMPARE(ControlErrorLog::Take().size(), 2);
        // Asking in advance gives the same answer as pressing the button, so the two cannot
        // disagree.
        QVERIFY(!pCamera->CanControl(CONTROL_AUTO));
        QVERIFY(!pCamera->CanControl(CONTROL_ZOOM_IN));
        QVERIFY(usb.Requests().empty());
        pCamera->Release();
    }

    void demoCameraThroughTheWholePath()
    {
        // Must be set before the devices are listed, since the list is where the demo camera is
        // looked for. The setting lasts until the end of this test.
        ScopedEnv demo("PAVILUX_DEMO_CAMERA", "1");
        const std::vector<CaptureDeviceRef> vecDevices = CaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
        // The demo camera is found by its identifier because its place in the list depends on what
        // else is there. -1 stays if it is missing, and the check below stops the test.
        int nIndex = -1;
        for (size_t i = 0; i < vecDevices.size(); ++i)
            if (vecDevices[i]->uniqueID() == kDemoCameraUniqueID)
                nIndex = int(i);
        QVERIFY(nIndex >= 0);

        AVFoundationCamera* pCamera = new AVFoundationCamera;
        QVERIFY(pCamera->Open(nIndex, kDemoCameraVendorID, kDemoCameraProductID));
        QImage first;
        int nSize = 0;
        QVERIFY(WaitForFrame(pCamera, -1, &first, &nSize));
        // The real delegate and camera code run here with no fake device in between, so size and
        // packing are checked on the complete path.
        QCOMPARE(first.size(), QSize(kDemoCameraWidth, kDemoCameraHeight));
        QCOMPARE(nSize, kDemoCameraWidth * kDemoCameraHeight * 4);
        // Live: a later frame differs.
        QImage later;
        QElapsedTimer timer;
        timer.start();
        // A frame stays current until the next one arrives, so a poll may return the first one
        // again. The loop goes on until the picture changes, a wait fails or 5 s have passed. Both
        // images are deep copies, so comparing them does not touch camera memory.
        while (WaitForFrame(pCamera, -1, &later, &nSize) && later == first && timer.elapsed() < 5000)
            QTest::qWait(10);
        QVERIFY(later != first);
        pCamera->Release();
    }
};


// All tests share one process, so the fakes that a test installs must be gone again when it
// returns.
QTEST_MAIN(TestMacCamera)
#include "tst_maccamera.moc"
