// The Windows build's local camera: opening the graph (and each way it
// fails), the two-slot sample exchange with the GetFrame/ReleaseFrame
// protocol, broken samples, vendor commands through the extension unit, and
// the demo camera's picture through the whole Motion-JPEG path.

#include "Camera/DShowCamera.h"
#include "ControlCodes.h"
#include "ICameraControls.h"
#include "WinCamTestSupport.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>

using namespace Win32;

// Drives a DShowCamera from both ends: a fake capture device on one side, the caller's camera
// methods on the other. MakeDevice describes the device, OpenOn binds it to a source filter and
// opens the camera, and a test then pushes JPEG samples in and reads pictures back, or sends a
// control and compares the property writes the device recorded. The tests share no device or
// camera, but they do share a global count of live samples, which has to be zero after each test,
// so a camera must be released before its test returns. Two tests stand apart: one checks COM
// object rules, the other parses USB descriptors.
Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace
{
// Three colours that differ strongly from one another. JPEG is lossy, so a decoded colour is
// compared with Near and not for equality, and a wide distance keeps one colour from passing for
// another.
const QColor kRed(220, 30, 30);
const QColor kGreen(30, 200, 40);
const QColor kBlue(30, 40, 210);

struct OpenedCamera
{
    FakeVideoInputRef pDevice;
    DShowCamera* pCamera = nullptr;
};

FakeVideoInputRef MakeDevice()
{
    auto pDevice = std::make_shared<FakeVideoInput>(u"Test Camera");
    // The position in this list is the node id the camera addresses: the first device-specific
    // entry sits at index 2, which is the id vendorCommands expects. The second such entry shows
    // that the camera settles on the first.
    pDevice->m_vecNodeTypes = {KSNODETYPE_VIDEO_CAMERA_TERMINAL, KSNODETYPE_VIDEO_PROCESSING,
                               KSNODETYPE_DEV_SPECIFIC, KSNODETYPE_DEV_SPECIFIC};
    return pDevice;
}

// Opens a camera on the device; null when Open fails (the camera is released).
DShowCamera* OpenOn(const FakeVideoInputRef& pDevice)
{
    // The filter comes back with a reference that belongs to this function, so it is released
    // below whether or not Open succeeds.
    IBaseFilter* pFilter = BindSourceFilter(pDevice);
    if (!pFilter)
        return nullptr;
    DShowCamera* pCamera = new DShowCamera;
    const bool bOpened = pCamera->Open(pFilter, 0);
    pFilter->Release();  // the camera holds its own reference
    if (!bOpened)
    {
        // A failed Open leaves the camera object alive, so it has to be given up here; the caller
        // only sees null and could not release it.
        pCamera->Release();
        return nullptr;
    }
    return pCamera;
}

// The four bytes of each write, in order (reads left out).
std::vector<std::vector<uint8_t>> Writes(const FakeVideoInputRef& pDevice)
{
    std::vector<std::vector<uint8_t>> vecWrites;
    // Opening the camera also reads the control to find the vendor unit, and that call lands in
    // the same record. Only calls with the SET flag count as writes.
    for (const FakePropertyCall& call : pDevice->PropertyCalls())
        if (call.nFlags & KSPROPERTY_TYPE_SET)
            vecWrites.push_back(call.vecData);
    return vecWrites;
}

// The five writes of one command.
std::vector<std::vector<uint8_t>> CommandWrites(uint8_t nCommand)
{
    // Only the last byte of the first write depends on the command; the other four writes are the
    // same for each one. ZoomIn with 0x31, for example, starts with 20 46 B4 31. The order
    // matters, because the tests compare the whole list.
    return {{0x20, 0x46, 0xB4, nCommand},
            {0x20, 0x38, 0xB4, 0x02},
            {0x20, 0x40, 0xB4, 0x00},
            {0x20, 0x41, 0xB4, 0x00},
            {0x20, 0x44, 0xB4, 0x01}};
}

// The first list is taken by value and extended, so the caller's own list stays as it was.
std::vector<std::vector<uint8_t>> Concat(std::vector<std::vector<uint8_t>> a, const std::vector<std::vector<uint8_t>>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// GetFrame, the colour in its middle, ReleaseFrame.
bool PollColour(DShowCamera* pCamera, QColor* pColour, int* pnWidth = nullptr, int* pnHeight = nullptr)
{
    // A false return means no frame was handed out, so ReleaseFrame is not called on that path. On
    // success the colour is read before ReleaseFrame, while the buffer still belongs to the
    // caller.
    unsigned char* pBuffer = nullptr;
    int nSize = 0, nWidth = 0, nHeight = 0;
    if (!pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
        return false;
    // QVERIFY returns without a value and so cannot be used in a function that returns bool;
    // qFatal ends the run instead. The size must cover four bytes a pixel, 80 * 60 * 4 = 19200 for
    // an 80 by 60 picture.
    if (!pBuffer || nWidth <= 0 || nHeight <= 0 || nSize < nWidth * nHeight * 4)
        qFatal("GetFrame handed out an inconsistent frame");
    *pColour = CentreColour(pBuffer, nWidth, nHeight);
    if (pnWidth)
        *pnWidth = nWidth;
    if (pnHeight)
        *pnHeight = nHeight;
    pCamera->ReleaseFrame();
    return true;
}
} // namespace

class TestDShowCamera : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(SUCCEEDED(CoInitialize(nullptr))); }
    void cleanupTestCase() { CoUninitialize(); }
    // Qt runs this after each test function and each data row. A count above zero means something
    // still holds a media sample, usually because a camera was not released.
    void cleanup() { QCOMPARE(LiveMediaSampleCount(), 0); }

    // Every object the layer creates keeps COM's rules: IUnknown and each
    // listed interface answer with the same object, others are refused with
    // a null pointer, and the reference count hands back what was taken.
    void comObjectRules_data()
    {
        QTest::addColumn<int>("nObject");
        QTest::newRow("filter graph") << 0;
        QTest::newRow("capture graph builder") << 1;
        QTest::newRow("sample grabber") << 2;
        QTest::newRow("null renderer") << 3;
        QTest::newRow("device enumerator") << 4;
        QTest::newRow("source filter") << 5;
    }
    void comObjectRules()
    {
        QFETCH(int, nObject);
        struct Kind
        {
            const CLSID* pClsid;
            std::vector<const IID*> vecAnswered;
        };
        // The row numbers in comObjectRules_data index this array, so the two must keep the same
        // order. The last entry has no class id because a source filter is not created by class;
        // it is bound from a device.
        const Kind kinds[] = {
            {&CLSID_FilterGraph, {&IID_IGraphBuilder, &IID_IMediaControl, &IID_IMediaFilter, &IID_IMediaEvent}},
            {&CLSID_CaptureGraphBuilder2, {&IID_ICaptureGraphBuilder2}},
            {&CLSID_SampleGrabber, {&IID_IBaseFilter, &IID_ISampleGrabber}},
            {&CLSID_NullRenderer, {&IID_IBaseFilter}},
            {&CLSID_SystemDeviceEnum, {&IID_ICreateDevEnum}},
            {nullptr, {&IID_IBaseFilter, &IID_IKsTopologyInfo, &IID_IKsControl}},
        };
        const Kind& kind = kinds[nObject];
        IUnknown* pObject = nullptr;
        if (kind.pClsid)
            QCOMPARE(CoCreateInstance(*kind.pClsid, nullptr, 0, IID_IUnknown, reinterpret_cast<void**>(&pObject)),
                     S_OK);
        else
            pObject = BindSourceFilter(MakeDevice());
        QVERIFY(pObject);

        // COM identifies an object by its IUnknown pointer, so asking any of its interfaces for
        // IUnknown must lead back to this same address. The interface pointers themselves may
        // differ from it.
        IUnknown* pIdentity = nullptr;
        QCOMPARE(pObject->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)), S_OK);
        for (const IID* pIid : kind.vecAnswered)
        {
            IUnknown* pInterface = nullptr;
            QCOMPARE(pObject->QueryInterface(*pIid, reinterpret_cast<void**>(&pInterface)), S_OK);
            QVERIFY(pInterface);
            IUnknown* pBack = nullptr;
            QCOMPARE(pInterface->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pBack)), S_OK);
            QCOMPARE(pBack, pIdentity);
            pBack->Release();
            pInterface->Release();
        }
        // Starts as a non-null value, since a refusal that left the output alone would otherwise
        // pass the null check below.
        void* pNone = reinterpret_cast<void*>(1);
        QCOMPARE(pObject->QueryInterface(IID_IMoniker, &pNone), E_NOINTERFACE);
        QCOMPARE(pNone, nullptr);
        QCOMPARE(pObject->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

        // Taken: the creation reference and pIdentity. AddRef and Release
        // report the count that is left.
        QCOMPARE(pObject->AddRef(), ULONG(3));
        // The count falls 3, 2, 1, 0. A reference leaked by the interface loop above would make
        // each of these numbers too high, so this also checks that the loop's releases balanced.
        QCOMPARE(pObject->Release(), ULONG(2));
        QCOMPARE(pIdentity->Release(), ULONG(1));
        QCOMPARE(pObject->Release(), ULONG(0));
    }

    void openSwitchesToMjpegAndSendsAuto()
    {
        FakeVideoInputRef pDevice = MakeDevice();
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        QVERIFY(pCamera->IsOpened());
        QVERIFY(pDevice->IsRunning());
        QVERIFY(pDevice->CurrentSubtype() == MEDIASUBTYPE_MJPG);
        // The vendor unit is found by reading its control, then Auto: 0x35,
        // then 0x36, each a full command.
        const std::vector<FakePropertyCall> vecCalls = pDevice->PropertyCalls();
        // Guards the front() calls below, which are undefined on an empty list.
        QVERIFY(!vecCalls.empty());
        QCOMPARE(vecCalls.front().nFlags, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
        QVERIFY(vecCalls.front().propSet == DShowCamera::kVendorPropertySet);
        // One read to find the vendor unit, then two commands of five writes each: 1 + 5 + 5 = 11.
        // A further probe or a repeated write would show here.
        QCOMPARE(vecCalls.size(), size_t(11));
        QCOMPARE(Writes(pDevice), Concat(CommandWrites(0x35), CommandWrites(0x36)));
        pCamera->Release();
        // The device can still be asked because the test holds its own shared pointer to it;
        // releasing the camera must have stopped the graph.
        QVERIFY(!pDevice->IsRunning());
    }

    void openFails_data()
    {
        QTest::addColumn<QString>("strCase");
        QTest::newRow("no capture pin") << "nopin";
        QTest::newRow("no Motion-JPEG") << "nomjpeg";
        QTest::newRow("interleaved stream") << "interleaved";
        QTest::newRow("graph does not run") << "nostart";
    }
    void openFails()
    {
        QFETCH(QString, strCase);
        FakeVideoInputRef pDevice = MakeDevice();
        // Each case spoils one property of a device that would otherwise open, so the failure can
        // only come from that property.
        if (strCase == "nopin")
            pDevice->m_bCapturePin = false;
        else if (strCase == "nomjpeg")
            pDevice->m_vecSubtypes = {MEDIASUBTYPE_YUY2};
        else if (strCase == "interleaved")
            pDevice->m_majorType = MEDIATYPE_Interleaved;
        else if (strCase == "nostart")
            pDevice->m_bStartFails = true;
        QVERIFY(!OpenOn(pDevice));
        QVERIFY(!pDevice->IsRunning());
        if (strCase == "nomjpeg")
            QCOMPARE(pDevice->SetSubtypeCount(), 1);  // asked, refused, and the grabber would not connect
        // No Auto sequence for a camera that did not open.
        QVERIFY(pDevice->PropertyCalls().empty());
    }

    void openTwiceOrWithoutFilterFails()
    {
        DShowCamera* pCamera = new DShowCamera;
        // Called directly, because OpenOn returns early without a filter and would never reach
        // Open.
        QVERIFY(!pCamera->Open(nullptr, 0));
        pCamera->Release();

        FakeVideoInputRef pDevice = MakeDevice();
        pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        IBaseFilter* pOther = BindSourceFilter(MakeDevice());
        QVERIFY(pOther);
        // The refused second Open must leave the first graph alone: the camera still reports
        // itself open afterwards.
        QVERIFY(!pCamera->Open(pOther, 0));
        pOther->Release();
        QVERIFY(pCamera->IsOpened());
        pCamera->Release();
    }

    void noFrameBeforeTheFirstSample()
    {
        FakeVideoInputRef pDevice = MakeDevice();
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        // Values no real frame would have, so that a write by the failing GetFrame shows up. The
        // pointer is only compared, never read through, and there is no frame to release.
        unsigned char* pBuffer = reinterpret_cast<unsigned char*>(0x1);
        int nSize = -7, nWidth = -7, nHeight = -7;
        QVERIFY(!pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        QCOMPARE(pBuffer, reinterpret_cast<unsigned char*>(0x1));  // outputs untouched
        QCOMPARE(nSize, -7);
        pCamera->Release();
    }

    void frameFormat()
    {
        FakeVideoInputRef pDevice = MakeDevice();
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        QVERIFY(pDevice->PushSample(SolidJpeg(kBlue, 80, 60)));
        unsigned char* pBuffer = nullptr;
        int nSize = 0, nWidth = 0, nHeight = 0;
        QVERIFY(pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        QCOMPARE(nWidth, 80);
        QCOMPARE(nHeight, 60);
        QVERIFY(nSize >= 80 * 60 * 4);
        // Blue, green, red, alpha in memory: as QImage::Format_ARGB32 reads it.
        const QImage image(pBuffer, nWidth, nHeight, nWidth * 4, QImage::Format_ARGB32);
        // The image wraps the camera's buffer without copying it, so its pixels must be read
        // before ReleaseFrame. The first and the last pixel together show that rows are exactly 80
        // * 4 = 320 bytes apart and that the picture is complete.
        QVERIFY(Near(image.pixelColor(0, 0), kBlue));
        QVERIFY(Near(image.pixelColor(79, 59), kBlue));
        pCamera->ReleaseFrame();
        pCamera->Release();
    }

    void twoSlotExchange()
    {
        FakeVideoInputRef pDevice = MakeDevice();
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        QColor colour;

        QVERIFY(pDevice->PushSample(SolidJpeg(kRed)));
        QVERIFY(PollColour(pCamera, &colour));
        QVERIFY(Near(colour, kRed));
        // Nothing new: the same sample is decoded again.
        QVERIFY(PollColour(pCamera, &colour));
        QVERIFY(Near(colour, kRed));
        // Polling twice has not used the sample up: it stays in the current slot until a newer one
        // can take its place.
        QCOMPARE(LiveMediaSampleCount(), 1);

        // Three between two polls: the current one first, then the newest.
        QVERIFY(pDevice->PushSample(SolidJpeg(kGreen)));
        QVERIFY(pDevice->PushSample(SolidJpeg(kBlue)));
        // The two are red in the current slot and blue in the waiting slot. Samples are not
        // queued: a newcomer replaces the waiting one, so a slow reader skips pictures instead of
        // falling behind.
        QCOMPARE(LiveMediaSampleCount(), 2);  // the green one went when the blue one came
        QVERIFY(pDevice->PushSample(SolidJpeg(kGreen)));
        QVERIFY(pDevice->PushSample(SolidJpeg(kBlue)));
        QCOMPARE(LiveMediaSampleCount(), 2);

        unsigned char* pBuffer = nullptr;
        int nSize = 0, nWidth = 0, nHeight = 0;
        QVERIFY(pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        QVERIFY(Near(CentreColour(pBuffer, nWidth, nHeight), kRed));
        // A sample arriving while the frame is out does not touch the current one.
        QVERIFY(pDevice->PushSample(SolidJpeg(kRed)));
        // Both arrivals went through the waiting slot only: red replaced blue there, then blue
        // replaced red. The picture being read keeps its contents.
        QVERIFY(pDevice->PushSample(SolidJpeg(kBlue)));
        QVERIFY(Near(CentreColour(pBuffer, nWidth, nHeight), kRed));
        pCamera->ReleaseFrame();
        // ReleaseFrame is where the slots move on: the old red sample is dropped and the waiting
        // blue one becomes current, so the count falls from 2 to 1 before the next poll.
        QCOMPARE(LiveMediaSampleCount(), 1);

        QVERIFY(PollColour(pCamera, &colour));
        QVERIFY(Near(colour, kBlue));
        QVERIFY(PollColour(pCamera, &colour));
        QVERIFY(Near(colour, kBlue));
        pCamera->Release();
    }

    void lostDeviceClosesTheCamera()
    {
        FakeVideoInputRef pDevice = MakeDevice();
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        QCOMPARE(pCamera->GetFrameSequence(), uint64_t(0));
        QVERIFY(pDevice->PushSample(SolidJpeg(kRed)));
        QVERIFY(pDevice->PushSample(SolidJpeg(kBlue)));
        // The sequence counts samples as they arrive, not frames fetched: it reaches 2 although
        // GetFrame was never called.
        QCOMPARE(pCamera->GetFrameSequence(), uint64_t(2));
        QVERIFY(pCamera->IsOpened());
        // The source posts the loss to the graph; the camera reads it there.
        QVERIFY(pDevice->Unplug());
        QVERIFY(!pCamera->IsOpened());
        // Asked twice because an event queue hands out an event once. The camera has to remember
        // the loss after reading it, or it would seem open again.
        QVERIFY(!pCamera->IsOpened());
        // An unplugged device delivers nothing more, so the sequence below stays at 2.
        QVERIFY(!pDevice->PushSample(SolidJpeg(kRed)));
        QCOMPARE(pCamera->GetFrameSequence(), uint64_t(2));
        pCamera->Release();
        QVERIFY(!pDevice->IsRunning());
    }

    void brokenSamples_data()
    {
        // Qt can only carry this column type because it is declared as a metatype at the top; both
        // addColumn here and QFETCH in the test depend on that.
        QTest::addColumn<std::vector<uint8_t>>("vecBroken");
        QTest::newRow("not a JPEG") << std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'};
        std::vector<uint8_t> vecCut = SolidJpeg(kGreen, 320, 240);
        vecCut.resize(40);
        QTest::newRow("cut after the header") << vecCut;
        QTest::newRow("one byte") << std::vector<uint8_t>{0xFF};
    }
    void brokenSamples()
    {
        QFETCH(std::vector<uint8_t>, vecBroken);
        FakeVideoInputRef pDevice = MakeDevice();
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        QColor colour;
        QVERIFY(pDevice->PushSample(vecBroken));
        QVERIFY(!PollColour(pCamera, &colour));
        QVERIFY(!PollColour(pCamera, &colour));  // nothing better has come

        // A good sample after the broken one is shown at the next poll: the
        // broken one does not stay current.
        QVERIFY(pDevice->PushSample(SolidJpeg(kGreen)));
        // The broken sample may still be in the current slot at this poll, so one failure is
        // accepted but not two. The second poll below runs only if this one failed.
        const bool bFirst = PollColour(pCamera, &colour);
        QVERIFY(bFirst || PollColour(pCamera, &colour));
        QVERIFY(Near(colour, kGreen));

        // A broken sample behind a good one: the good one stays on screen
        // until the broken one has been passed.
        QVERIFY(pDevice->PushSample(vecBroken));
        QVERIFY(PollColour(pCamera, &colour));  // green again, then moves on
        // The poll before showed green, and its ReleaseFrame moved the broken sample into the
        // current slot, so this one has nothing it can decode.
        QVERIFY(!PollColour(pCamera, &colour));
        QVERIFY(pDevice->PushSample(SolidJpeg(kRed)));
        // Allows one failed poll again while the broken sample makes way for the red one.
        QVERIFY(PollColour(pCamera, &colour) || PollColour(pCamera, &colour));
        QVERIFY(Near(colour, kRed));
        pCamera->Release();
    }

    void samplesFromAnotherThread()
    {
        FakeVideoInputRef pDevice = MakeDevice();
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        const std::vector<uint8_t> vecRed = SolidJpeg(kRed, 160, 120);
        const std::vector<uint8_t> vecBlue = SolidJpeg(kBlue, 160, 120);
        // Written by the test and read by the producer thread, so it has to be atomic. The limit
        // of 2000 pushes also ends the producer by itself.
        std::atomic<bool> bStop{false};
        std::thread producer([&] {
            for (int i = 0; !bStop && i < 2000; ++i)
                pDevice->PushSample(i % 2 ? vecBlue : vecRed);
        });
        int nFrames = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 400)
        {
            unsigned char* pBuffer = nullptr;
            int nSize = 0, nWidth = 0, nHeight = 0;
            if (!pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
                continue;
            // The frame is one whole picture, never a mix of two.
            const QImage image(pBuffer, nWidth, nHeight, nWidth * 4, QImage::Format_ARGB32);
            const QColor first = image.pixelColor(2, 2);
            QVERIFY(Near(first, kRed) || Near(first, kBlue));
            // The two points are near opposite corners, (2, 2) and (157, 117) in a 160 by 120
            // picture. If a sample were swapped during decoding, the top and bottom could come
            // from different pictures and these colours would differ.
            QVERIFY(Near(image.pixelColor(nWidth - 3, nHeight - 3), first));
            pCamera->ReleaseFrame();
            ++nFrames;
        }
        bStop = true;
        // The producer must have finished before the camera is released, so that no sample is
        // pushed while the camera is being taken down.
        producer.join();
        QVERIFY(nFrames > 0);
        // However many samples were pushed, only the current and the waiting one may remain.
        QVERIFY(LiveMediaSampleCount() <= 2);
        pCamera->Release();
    }

    // Slot 15, Negative, has no row because its command changes from call to call;
    // negativeAlternates covers it. A row with -1 expects the control to answer false and to write
    // nothing at all.
    void vendorCommands_data()
    {
        QTest::addColumn<int>("nOperation");
        QTest::addColumn<int>("nCommand");  // -1: none
        QTest::addColumn<bool>("bResult");
        // Operation slots 4..20 as in the camera interface.
        QTest::newRow("Auto") << 4 << 0x35 << true;
        QTest::newRow("LedOn") << 5 << 0x48 << true;
        QTest::newRow("LedOff") << 6 << 0x49 << true;
        QTest::newRow("ZoomIn") << 7 << 0x31 << true;
        QTest::newRow("ZoomOut") << 8 << 0x32 << true;
        QTest::newRow("Brighten") << 9 << 0x41 << true;
        QTest::newRow("Darken") << 10 << 0x40 << true;
        QTest::newRow("FocusFar") << 11 << 0x33 << true;
        QTest::newRow("FocusNear") << 12 << 0x34 << true;
        QTest::newRow("Rotate") << 13 << -1 << false;
        QTest::newRow("Mirror") << 14 << -1 << false;
        QTest::newRow("BlackWhite") << 16 << 0x50 << true;
        QTest::newRow("SpareControl") << 17 << 0x51 << true;
        QTest::newRow("Freeze") << 18 << -1 << false;
        QTest::newRow("Mosaic") << 19 << -1 << false;
        QTest::newRow("StopAdjust") << 20 << 0x30 << true;
    }
    void vendorCommands()
    {
        QFETCH(int, nOperation);
        QFETCH(int, nCommand);
        QFETCH(bool, bResult);
        FakeVideoInputRef pDevice = MakeDevice();
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        // Opening has already recorded its read and ten writes; without this they would be
        // compared as part of the command.
        pDevice->ClearPropertyCalls();
        QCOMPARE(Call(pCamera, nOperation), bResult);
        std::vector<std::vector<uint8_t>> vecExpected;
        if (nCommand >= 0)
            vecExpected = CommandWrites(static_cast<uint8_t>(nCommand));
        // Auto is the one operation here that sends two commands, so its row's 0x35 is followed by
        // a full 0x36, ten writes in all.
        if (nOperation == 4)
            vecExpected = Concat(vecExpected, CommandWrites(0x36));
        QCOMPARE(Writes(pDevice), vecExpected);
        for (const FakePropertyCall& call : pDevice->PropertyCalls())
        {
            QVERIFY(call.propSet == DShowCamera::kVendorPropertySet);
            QCOMPARE(call.nId, 4u);
            // This is KSPROPERTY_TYPE_SET (2) combined with KSPROPERTY_TYPE_TOPOLOGY (0x10000000).
            // As it holds for each call, no read happens either: the unit found during Open is
            // reused and not searched for again.
            QCOMPARE(call.nFlags, 0x10000002u);
            QCOMPARE(call.nNodeId, 2u);  // the first device-specific node
        }
        pCamera->Release();
    }

    void negativeAlternates()
    {
        FakeVideoInputRef pDevice = MakeDevice();
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        pDevice->ClearPropertyCalls();
        QVERIFY(pCamera->Negative());
        QVERIFY(pCamera->Negative());
        QVERIFY(pCamera->Negative());
        // The camera keeps the on/off state itself: a newly opened one starts with 0x38, then
        // sends 0x37, then 0x38 again, 15 writes for three calls.
        QCOMPARE(Writes(pDevice),
                 Concat(Concat(CommandWrites(0x38), CommandWrites(0x37)), CommandWrites(0x38)));
        pCamera->Release();
    }

    void vendorWriteFailures()
    {
        FakeVideoInputRef pDevice = MakeDevice();
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);

        // The second write fails: the other three are not sent, and the
        // control still answers true.
        pDevice->ClearPropertyCalls();
        // The results are used up one per property call, and calls after the list has run out
        // succeed. They are set only after Open, whose own calls would otherwise consume them. The
        // failing write is still recorded, so two writes are expected.
        pDevice->m_vecPropertyResults = {S_OK, E_FAIL};
        QVERIFY(pCamera->ZoomIn());
        QCOMPARE(Writes(pDevice), (std::vector<std::vector<uint8_t>>{{0x20, 0x46, 0xB4, 0x31},
                                                                     {0x20, 0x38, 0xB4, 0x02}}));

        // Auto: a failing first command does not keep the second from being tried.
        pDevice->ClearPropertyCalls();
        pDevice->m_vecPropertyResults = {HRESULT_ERROR_NOT_FOUND};
        QVERIFY(pCamera->Auto());
        // One write from the first command, which stopped at its failure, then all five of the
        // second: six in total.
        QCOMPARE(Writes(pDevice), Concat({{0x20, 0x46, 0xB4, 0x35}}, CommandWrites(0x36)));
        pCamera->Release();
    }

    void nodeWithoutDeviceSpecificType()
    {
        FakeVideoInputRef pDevice = MakeDevice();
        pDevice->m_vecNodeTypes = {KSNODETYPE_VIDEO_CAMERA_TERMINAL, KSNODETYPE_VIDEO_PROCESSING};
        DShowCamera* pCamera = OpenOn(pDevice);
        QVERIFY(pCamera);
        pDevice->ClearPropertyCalls();
        QVERIFY(pCamera->LedOn());
        const std::vector<FakePropertyCall> vecCalls = pDevice->PropertyCalls();
        // Without a device-specific node the camera still opens and sends its commands, addressed
        // to node 0. Exactly five calls means the control did not search for the unit again.
        QCOMPARE(vecCalls.size(), size_t(5));
        for (const FakePropertyCall& call : vecCalls)
            QCOMPARE(call.nNodeId, 0u);
        pCamera->Release();
    }

    void demoCameraThroughMjpeg()
    {
        // The demo page, painted, encoded to JPEG, through the graph and
        // decoded by the camera.
        DShowCamera* pCamera = new DShowCamera;
        IBaseFilter* pFilter = BindSourceFilter(CreateDemoVideoInput());
        QVERIFY(pFilter);
        QVERIFY(pCamera->Open(pFilter, 0));
        pFilter->Release();
        QVERIFY(pCamera->IsOpened());
        // No extension unit and no standard controls: nothing to drive, so
        // the controls answer false and their buttons are disabled.
        QVERIFY(!pCamera->LedOn());
        QVERIFY(!pCamera->ZoomIn());
        // CanControl belongs to a separate interface, reached by a cast across the object. The
        // null check in front keeps a camera without that interface from crashing the test.
        auto* pControls = dynamic_cast<ICameraControls*>(pCamera);
        QVERIFY(pControls && !pControls->CanControl(CONTROL_AUTO) && !pControls->CanControl(CONTROL_ZOOM_IN));

        unsigned char* pBuffer = nullptr;
        int nSize = 0, nWidth = 0, nHeight = 0;
        QElapsedTimer timer;
        timer.start();
        bool bGot = false;
        // The demo source produces its pictures on its own schedule, so the first one is waited
        // for. qWait keeps the event loop running between tries, and the 5 seconds bound the wait.
        while (!bGot && timer.elapsed() < 5000)
        {
            bGot = pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight);
            if (!bGot)
                QTest::qWait(20);
        }
        QVERIFY(bGot);
        QCOMPARE(nWidth, 1280);
        QCOMPARE(nHeight, 720);
        const QImage frame(pBuffer, nWidth, nHeight, nWidth * 4, QImage::Format_ARGB32);
        // The desk around the page is brown, the page near white.
        QVERIFY(Near(frame.pixelColor(20, 360), QColor(92, 78, 64), 16));
        const QColor page = frame.pixelColor(655, 660);
        QVERIFY(page.red() > 200 && page.green() > 200 && page.blue() > 190);
        pCamera->ReleaseFrame();
        pCamera->Release();
    }

    void uvcDescriptors()
    {
        // The first byte of each descriptor is its own length and equals the array's size, 18
        // here. The parser steps through the joined bytes by these lengths, so a changed array
        // needs its first byte changed too.
        const std::vector<uint8_t> vecDevice = {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x34, 0x12,
                                                0x78, 0x56, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};
        const std::vector<uint8_t> vecConfig = {9, 0x02, 0x00, 0x01, 0x02, 0x01, 0x00, 0x80, 0xFA};
        const std::vector<uint8_t> vecControlInterface = {9, 0x04, 0x00, 0x00, 0x01, 0x0E, 0x01, 0x00, 0x00};
        const std::vector<uint8_t> vecHeader = {13, 0x24, 0x01, 0x00, 0x01, 0x4D, 0x00, 0x80, 0xC3, 0xC9, 0x01,
                                                0x01, 0x01};
        const std::vector<uint8_t> vecCamera = {18, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
        const std::vector<uint8_t> vecProcessing = {11, 0x24, 0x05, 0x02, 0x01, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00};
        // The vendor unit: its GUID in memory order.
        const std::vector<uint8_t> vecExtension = {26, 0x24, 0x06, 0x05, 0x5D, 0xC7, 0x17, 0xA9, 0x19, 0x41,
                                                   0xDA, 0x11, 0xAE, 0x0E, 0x00, 0x0D, 0x56, 0xAC, 0x7B, 0x4C,
                                                   0x08, 0x01, 0x02, 0x01, 0xFF, 0x00};
        const std::vector<uint8_t> vecOutput = {9, 0x24, 0x03, 0x04, 0x01, 0x01, 0x00, 0x05, 0x00};
        // A streaming interface: its format descriptors share subtype numbers
        // with the units and must not be taken for them.
        const std::vector<uint8_t> vecStreamInterface = {9, 0x04, 0x01, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00};
        const std::vector<uint8_t> vecMjpegFormat = {11, 0x24, 0x06, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};

        std::vector<uint8_t> vecAll;
        for (const auto* pPart : {&vecDevice, &vecConfig, &vecControlInterface, &vecHeader, &vecCamera,
                                  &vecProcessing, &vecExtension, &vecOutput, &vecStreamInterface, &vecMjpegFormat})
            vecAll.insert(vecAll.end(), pPart->begin(), pPart->end());

        const std::vector<UvcEntity> vecEntities = ParseUvcEntities(vecAll.data(), vecAll.size());
        // Camera, processing unit, extension unit and output terminal, in the order of the bytes.
        // The header is not an entity, and the Motion-JPEG format, which also has subtype 0x06,
        // would be a fifth if the parser ignored which interface it is in.
        QCOMPARE(vecEntities.size(), size_t(4));
        QCOMPARE(int(vecEntities[0].nId), 1);
        QVERIFY(NodeTypeOfEntity(vecEntities[0]) == KSNODETYPE_VIDEO_CAMERA_TERMINAL);
        QVERIFY(NodeTypeOfEntity(vecEntities[1]) == KSNODETYPE_VIDEO_PROCESSING);
        QCOMPARE(int(vecEntities[2].nId), 5);
        QVERIFY(NodeTypeOfEntity(vecEntities[2]) == KSNODETYPE_DEV_SPECIFIC);
        QVERIFY(vecEntities[2].guidExtension == DShowCamera::kVendorPropertySet);
        QVERIFY(NodeTypeOfEntity(vecEntities[3]) == KSNODETYPE_VIDEO_STREAMING);

        // Cut inside the extension unit: what came before stands.
        const size_t nCut = vecDevice.size() + vecConfig.size() + vecControlInterface.size() + vecHeader.size() +
                            vecCamera.size() + vecProcessing.size() + 10;
        // The extension unit starts at byte 18 + 9 + 9 + 13 + 18 + 11 = 78 and needs 26 bytes, but
        // the cut at 88 leaves only 10. The camera and the processing unit before it are kept.
        QCOMPARE(ParseUvcEntities(vecAll.data(), nCut).size(), size_t(2));
        // A zero length ends the walk instead of looping.
        std::vector<uint8_t> vecZero = vecAll;
        // Index 49 is the length byte of the camera descriptor, the first entity. Stopping there
        // leaves an empty list.
        vecZero[vecDevice.size() + vecConfig.size() + vecControlInterface.size() + vecHeader.size()] = 0;
        QCOMPARE(ParseUvcEntities(vecZero.data(), vecZero.size()).size(), size_t(0));
        // An extension unit too short for its GUID is left out.
        std::vector<uint8_t> vecShort = {9, 0x04, 0x00, 0x00, 0x01, 0x0E, 0x01, 0x00, 0x00,
                                         6, 0x24, 0x06, 0x07, 0x5D, 0xC7};
        // The GUID starts at byte 4 and takes 16 bytes, so the unit needs at least 20; this one
        // claims 6. The interface descriptor in front is needed, or the unit would be skipped for
        // lying outside a control interface.
        QCOMPARE(ParseUvcEntities(vecShort.data(), vecShort.size()).size(), size_t(0));
        // A null pointer must give an empty list even with a size that promises 100 bytes.
        QCOMPARE(ParseUvcEntities(nullptr, 100).size(), size_t(0));
        QVERIFY(V4L2VideoInputs("/nonexistent-sysfs", "/nonexistent-dev").empty());
    }

private:
    static bool Call(DShowCamera* pCamera, int nOperation)
    {
        // Calls go through the ICamera interface, so the overrides are tested as a caller that
        // knows only that interface reaches them. The case numbers must match the slots listed in
        // vendorCommands_data.
        ICamera* p = pCamera;
        switch (nOperation)
        {
        case 4: return p->Auto();
        case 5: return p->LedOn();
        case 6: return p->LedOff();
        case 7: return p->ZoomIn();
        case 8: return p->ZoomOut();
        case 9: return p->Brighten();
        case 10: return p->Darken();
        case 11: return p->FocusFar();
        case 12: return p->FocusNear();
        case 13: return p->Rotate();
        case 14: return p->Mirror();
        case 15: return p->Negative();
        case 16: return p->BlackWhite();
        case 17: return p->SpareControl();
        case 18: return p->Freeze();
        case 19: return p->Mosaic();
        case 20: return p->StopAdjust();
        }
        // Ends the run on an unknown slot, so a wrong table row cannot pass as a control that
        // answers false; the return only satisfies the compiler.
        qFatal("no operation %d", nOperation);
        return false;
    }
};

// The macro supplies main with an application object, which qWait needs for its event loop. The
// class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestDShowCamera)
#include "tst_dshowcamera.moc"
