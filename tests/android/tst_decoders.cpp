/*
 * Checks the parameter set parser, the H.264 decoder and the MJPEG decoder on input made by the
 * test itself, without a device or network. Parameter sets are written bit by bit or taken from a
 * real encoder, and ParseSpsSize() must find their size or refuse them. H.264 streams come from
 * teststream::Encode() and go unit by unit into a decoder that must be open; Decode() returns how
 * many pictures the unit completed, and the last one is then read from the decoder's own BGRA
 * buffer. Each test makes its own decoder, so the tests do not depend on their order.
 */
#include "Camera/H264Decoder.h"
#include "Camera/MjpegDecoder.h"
#include "android/TestStream.h"
#include "tools/devicesim/SpsRewrite.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QtTest>

namespace
{

// Writes H.264 syntax elements, for hand-made parameter sets.
class BitWriter
{
public:
    // Appends the low nCount bits of the value, highest first, as the bitstream is read. A count
    // of 0 adds nothing, which UE(0) relies on; a count above 32 would shift too far.
    void Bits(uint32_t uValue, int nCount)
    {
        for (int i = nCount - 1; i >= 0; --i)
            m_bits.push_back((uValue >> i) & 1);
    }
    // Unsigned exp-Golomb code: the value plus one in binary, behind as many zeros as it has bits
    // after its leading one. For 5 the code is 6, binary 110, nLength is 2 and 00110 is written;
    // for 0 it is the single bit 1.
    void UE(uint32_t uValue)
    {
        const uint64_t uCode = uint64_t(uValue) + 1;
        int nLength = 0;
        while ((uCode >> nLength) > 1)
            ++nLength;
        Bits(0, nLength);
        Bits(uint32_t(uCode), nLength + 1);
    }
    // Signed values are mapped onto unsigned ones in turn: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4. A
    // delta of 200 is written as UE(399).
    void SE(int32_t nValue) { UE(nValue > 0 ? uint32_t(2 * nValue - 1) : uint32_t(-2 * nValue)); }
    // Works on a copy, so the writer itself keeps only the bits of the syntax elements.
    QByteArray Bytes() const
    {
        QByteArray bytes;
        std::vector<int> bits = m_bits;
        bits.push_back(1);   // stop bit
        // Zeros fill the last byte: 13 bits become 14 with the stop bit and 16 with two zeros.
        // Bits that already end on a byte boundary get one more byte, holding the stop bit and
        // seven zeros.
        while (bits.size() % 8)
            bits.push_back(0);
        for (size_t i = 0; i < bits.size(); i += 8)
        {
            int nByte = 0;
            for (int b = 0; b < 8; ++b)
                nByte = (nByte << 1) | bits[i + size_t(b)];
            bytes.append(char(nByte));
        }
        return bytes;
    }

private:
    std::vector<int> m_bits;
};

// Selects what MakeSps() writes for the scaling matrix. It has an effect only for profiles 100 and
// 244, the ones for which MakeSps() writes that part at all.
enum ScalingLists
{
    NoScalingMatrix,
    MatrixWithoutLists,   // flag set, every list flag clear
    MatrixWithLists,      // a 4x4 list walked in full and an 8x8 list that ends early
    MatrixWithBadDelta    // a 4x4 list whose first delta lies outside -128..127
};

// A sequence parameter set for the given profile and size.
QByteArray MakeSps(uint32_t uProfile, int nWidth, int nHeight, uint32_t uChroma, ScalingLists eLists,
                   uint32_t uPocType, int32_t nBadDelta = 0)
{
    // Width and height must be multiples of 16, since they are written as a number of macroblocks
    // and no cropping is added. nBadDelta counts only with MatrixWithBadDelta. The fields must
    // stay in this order: none carries a name or length, so a missing one shifts the meaning of
    // all that follow.
    BitWriter w;
    // The NAL header: its low five bits are 7, a sequence parameter set. No start code goes before
    // it, because ParseSpsSize() takes the bare unit.
    w.Bits(0x67, 8);
    w.Bits(uProfile, 8);
    w.Bits(0, 8);    // constraint flags and reserved bits
    w.Bits(40, 8);   // level
    w.UE(0);         // seq_parameter_set_id
    // Only the high profiles have the chroma format, the bit depths and the scaling matrix. For
    // other profiles a parser must go straight on to the frame number field.
    if (uProfile == 100 || uProfile == 244)
    {
        w.UE(uChroma);
        // Chroma format 3, 4:4:4, has one more flag here.
        if (uChroma == 3)
            w.Bits(0, 1);
        w.UE(0);
        w.UE(0);
        w.Bits(0, 1);
        w.Bits(eLists == NoScalingMatrix ? 0 : 1, 1);
        if (eLists != NoScalingMatrix)
        {
            // Six 4x4 lists come first, then the 8x8 lists: two of them normally, six with 4:4:4.
            // List 6 is therefore the first 8x8 one.
            const int nLists = uChroma == 3 ? 12 : 8;
            for (int i = 0; i < nLists; ++i)
            {
                // Each list has its own flag, and a clear one is followed by no values.
                // MatrixWithLists sends lists 0 and 6, one of each size.
                const bool bPresent = (eLists == MatrixWithLists && (i == 0 || i == 6))
                                      || (eLists == MatrixWithBadDelta && i == 0);
                w.Bits(bPresent ? 1 : 0, 1);
                if (bPresent && eLists == MatrixWithBadDelta)
                {
                    w.SE(nBadDelta);
                    // The remaining 15 deltas of a 4x4 list. They are read only if the first one
                    // did not make the scale 0: from the starting 8, a delta of 127 gives 135 and
                    // -128 gives 136 modulo 256, so the list goes on in both cases.
                    for (int j = 1; j < 16; ++j)
                        w.SE(0);
                }
                else if (bPresent && i == 0)
                {
                    // From the starting 8 the scale runs 6, 9, 7, 10 and so on up to 16. It does
                    // not touch 0, which would end the list, so a parser has to read all 16
                    // deltas.
                    for (int j = 0; j < 16; ++j)
                        w.SE(j % 2 ? 3 : -2);
                }
                else if (bPresent)
                {
                    w.SE(-8);   // next scale 0: the list ends after one value
                }
            }
        }
    }
    w.UE(0);   // log2_max_frame_num_minus4
    w.UE(uPocType);
    // Type 0 has one field and type 1 the series below; type 2 has none, so nothing is written for
    // it.
    if (uPocType == 0)
    {
        w.UE(2);
    }
    else if (uPocType == 1)
    {
        w.Bits(1, 1);
        w.SE(-3);
        w.SE(5);
        // The number of offsets that follow, two here. It has to match the SE() calls after it.
        w.UE(2);
        w.SE(1);
        w.SE(-1);
    }
    w.UE(2);   // max_num_ref_frames
    w.Bits(0, 1);
    // Macroblocks minus one: 1280 is written as 79 and 720 as 44.
    w.UE(uint32_t(nWidth / 16 - 1));
    w.UE(uint32_t(nHeight / 16 - 1));
    w.Bits(1, 1);   // frame_mbs_only_flag
    // Three more flags follow the frame flag; the last two are clear, so neither cropping nor
    // display information comes after them.
    w.Bits(1, 1);
    w.Bits(0, 1);
    w.Bits(0, 1);
    return w.Bytes();
}

QByteArray Hex(const char* pHex)
{
    return QByteArray::fromHex(pHex);
}

// Channels are 0 blue, 1 green, 2 red and 3 alpha. Rows have no padding, so nWidth must be the
// width of the picture in the buffer, and the point must lie inside it.
int PixelAt(const unsigned char* pFrame, int nWidth, int x, int y, int nChannel)
{
    return pFrame[(size_t(y) * nWidth + x) * 4 + nChannel];
}

// Checks the band colours of a decoded BGRA picture at the band centres.
void VerifyBands(const unsigned char* pFrame, int nWidth, int nHeight)
{
    // A failing check leaves only this function: the calling test is marked as failed but goes on
    // with its next line.
    const auto& bands = teststream::Bands();
    for (size_t n = 0; n < bands.size(); ++n)
    {
        // The middle of band n, counted in half bands so that no fraction is lost before the
        // division. With four bands in 640 pixels the points would be 80, 240, 400 and 560.
        const int x = int((2 * n + 1) * size_t(nWidth) / (2 * bands.size()));
        const int y = nHeight / 2;
        const QString strWhere = QString("band %1 at %2,%3: %4 %5 %6").arg(n).arg(x).arg(y)
                                     .arg(PixelAt(pFrame, nWidth, x, y, 2)).arg(PixelAt(pFrame, nWidth, x, y, 1))
                                     .arg(PixelAt(pFrame, nWidth, x, y, 0));
        // The window is centred 4 above the band's own value: a band value of 200 accepts roughly
        // 180 to 228.
        QVERIFY2(teststream::Near(PixelAt(pFrame, nWidth, x, y, 0), bands[n].b + 4, 24), qPrintable(strWhere));
        QVERIFY2(teststream::Near(PixelAt(pFrame, nWidth, x, y, 1), bands[n].g + 4, 24), qPrintable(strWhere));
        QVERIFY2(teststream::Near(PixelAt(pFrame, nWidth, x, y, 2), bands[n].r + 4, 24), qPrintable(strWhere));
        QCOMPARE(PixelAt(pFrame, nWidth, x, y, 3), 255);
    }
}

} // namespace

class TestDecoders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        av_log_set_level(AV_LOG_ERROR);
    }

    void parseSpsSize_data()
    {
        QTest::addColumn<QByteArray>("sps");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");

        QTest::newRow("baseline 320x240") << Hex("6742C01EDA0507E4") << true << 320 << 240;
        // The same bytes as in the row above, but the parser expects the NAL header first and does
        // not look for a start code.
        QTest::newRow("behind a start code") << Hex("000000016742C01EDA0507E4") << false << 0 << 0;
        QTest::newRow("picture parameter set") << Hex("6842C01EDA0507E4") << false << 0 << 0;
        QTest::newRow("empty") << QByteArray() << false << 0 << 0;
        QTest::newRow("header only") << Hex("67") << false << 0 << 0;
        // 600 zero bits: an exp-Golomb code without an end.
        QTest::newRow("endless exp-golomb") << (Hex("6742C01E") + QByteArray(75, '\0')) << false << 0 << 0;
        QTest::newRow("high, no matrix") << MakeSps(100, 1280, 720, 1, NoScalingMatrix, 0) << true << 1280 << 720;
        QTest::newRow("high, matrix flag, no lists")
            << MakeSps(100, 640, 480, 1, MatrixWithoutLists, 0) << true << 640 << 480;
        // Order count type 2 adds no field after its number, so this row also covers the shortest
        // form.
        QTest::newRow("high, matrix with lists")
            << MakeSps(100, 1920, 1088, 1, MatrixWithLists, 2) << true << 1920 << 1088;
        // With 4:4:4 the parser has to go through twelve list flags; stopping at eight would read
        // the size from the wrong bits.
        QTest::newRow("4:4:4, twelve lists") << MakeSps(244, 352, 288, 3, MatrixWithLists, 0) << true << 352 << 288;
        QTest::newRow("poc type 1") << MakeSps(100, 176, 144, 1, NoScalingMatrix, 1) << true << 176 << 144;
        // Scaling deltas lie in -128..127; decoders refuse others, and the
        // largest ones overflowed the list walk.
        QTest::newRow("scaling delta 127") << MakeSps(100, 640, 480, 1, MatrixWithBadDelta, 0, 127) << true << 640 << 480;
        QTest::newRow("scaling delta -128") << MakeSps(100, 640, 480, 1, MatrixWithBadDelta, 0, -128) << true << 640 << 480;
        QTest::newRow("scaling delta 200") << MakeSps(100, 640, 480, 1, MatrixWithBadDelta, 0, 200) << false << 0 << 0;
        QTest::newRow("scaling delta 2^31 - 1")
            << MakeSps(100, 640, 480, 1, MatrixWithBadDelta, 0, 2147483647) << false << 0 << 0;

        // Every prefix of a set that ends before the height is refused.
        const QByteArray baseline = Hex("6742C01EDA0507E4");
        // Lengths 1 to 7; the full set is the first row above.
        for (int n = 1; n < baseline.size(); ++n)
            QTest::newRow(qPrintable(QString("baseline cut to %1").arg(n))) << baseline.left(n) << false << 0 << 0;
        const QByteArray high = MakeSps(100, 1920, 1088, 1, MatrixWithLists, 1);
        // The longest prefix lacks three bytes, 24 bits. At most 12 of those lie behind the
        // height: four flags, the stop bit and up to seven zeros. The height, 1088 / 16 - 1 = 67,
        // takes 13 bits, so every cut reaches into it.
        for (int n = 2; n < high.size() - 2; n += 3)
            QTest::newRow(qPrintable(QString("high cut to %1").arg(n))) << high.left(n) << false << 0 << 0;
    }

    void parseSpsSize()
    {
        QFETCH(QByteArray, sps);
        QFETCH(bool, ok);
        QFETCH(int, width);
        QFETCH(int, height);
        // Copied to exactly sized storage, so that a read past the end would
        // show under a memory checker.
        std::vector<unsigned char> bytes(sps.begin(), sps.end());
        int nWidth = -1;
        int nHeight = -1;
        // An empty input is passed as a null pointer with length 0, so that case is covered too.
        // The size outputs are compared only after a success.
        QCOMPARE(ParseSpsSize(bytes.empty() ? nullptr : bytes.data(), int(bytes.size()), &nWidth, &nHeight), ok);
        if (ok)
        {
            QCOMPARE(nWidth, width);
            QCOMPARE(nHeight, height);
        }
    }

    void parseSpsSizeOfEncoderOutput_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("params");
        // The parser gives the coded height, which is whole macroblocks, and leaves cropping out:
        // 1080 lines need 68 rows of 16, which is 1088.
        QTest::addColumn<int>("codedHeight");
        QTest::newRow("baseline 1280x720") << 1280 << 720 << "baseline" << "" << 720;
        QTest::newRow("high with scaling lists") << 640 << 480 << "high" << "cqm=jvt" << 480;
        QTest::newRow("1080 lines are coded as 1088") << 1920 << 1080 << "main" << "" << 1088;
    }

    void parseSpsSizeOfEncoderOutput()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, profile);
        QFETCH(QString, params);
        QFETCH(int, codedHeight);
        teststream::Options options;
        options.nWidth = width;
        options.nHeight = height;
        options.nFrames = 1;
        // The options hold plain pointers into these two arrays, so both must live until Encode()
        // has returned.
        const QByteArray profileBytes = profile.toLatin1();
        const QByteArray paramBytes = params.toLatin1();
        options.pProfile = profileBytes.constData();
        options.pX264Params = params.isEmpty() ? nullptr : paramBytes.constData();
        std::vector<teststream::Unit> units;
        QVERIFY(teststream::Encode(options, units));
        QVERIFY(!units.empty());
        bool bFound = false;
        for (const auto& nal : teststream::SplitNals(units[0]))
        {
            // The low five bits of the first byte are the unit type; 7 is the sequence parameter
            // set.
            if ((nal[0] & 0x1F) != 7)
                continue;
            bFound = true;
            int nWidth = 0;
            int nHeight = 0;
            QVERIFY(ParseSpsSize(nal.data(), int(nal.size()), &nWidth, &nHeight));
            QCOMPARE(nWidth, width);
            QCOMPARE(nHeight, codedHeight);
        }
        // Without this the test would pass on a stream in which the loop found no parameter set.
        QVERIFY(bFound);
    }

    void h264SizeChange()
    {
        std::vector<teststream::Unit> large;
        std::vector<teststream::Unit> small;
        teststream::Options options;
        options.nWidth = 1280;
        options.nHeight = 720;
        options.nFrames = 4;
        QVERIFY(teststream::Encode(options, large));
        options.nWidth = 640;
        options.nHeight = 480;
        QVERIFY(teststream::Encode(options, small));

        H264Decoder decoder;
        QVERIFY(decoder.Open(false));
        // Until the first picture there is no buffer: the size is 0 and the pointer null.
        QCOMPARE(decoder.GetFrameSize(), 0);
        QVERIFY(decoder.GetFrameData() == nullptr);

        int nWidth = 0;
        int nHeight = 0;
        const unsigned char* pFirstBuffer = nullptr;
        for (const auto& unit : large)
        {
            // Each unit is a whole picture and comes out at once.
            QCOMPARE(decoder.Decode(unit.data(), int(unit.size()), &nWidth, &nHeight), 1);
            QCOMPARE(nWidth, 1280);
            QCOMPARE(nHeight, 720);
            QCOMPARE(decoder.GetFrameSize(), 1280 * 720 * 4);
            // The address after the first picture is the one all later pictures of this size must
            // keep.
            if (!pFirstBuffer)
                pFirstBuffer = decoder.GetFrameData();
            QVERIFY(decoder.GetFrameData() == pFirstBuffer);   // reused while the size stays
        }
        VerifyBands(decoder.GetFrameData(), nWidth, nHeight);

        // The same decoder goes on without a new Open(): the parameter sets in the first small
        // unit alone must bring about the change.
        for (const auto& unit : small)
        {
            QCOMPARE(decoder.Decode(unit.data(), int(unit.size()), &nWidth, &nHeight), 1);
            QCOMPARE(nWidth, 640);
            QCOMPARE(nHeight, 480);
            // 640 * 480 * 4. The size follows the current picture, even where the buffer was
            // larger before; MjpegDecoder handles this differently.
            QCOMPARE(decoder.GetFrameSize(), 1228800);
        }
        VerifyBands(decoder.GetFrameData(), nWidth, nHeight);
    }

    // Widths that are no multiple of 8, at full size and converted into a
    // shown size: every pixel of every row is written, the last column too.
    void h264EveryColumnConverted_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("854x480") << 854 << 480 << QSize() << QSize(854, 480);
        QTest::newRow("850x480") << 850 << 480 << QSize() << QSize(850, 480);
        // The width sets the scale here, 0.333 against 0.375 for the height: 562 lines become 187,
        // and 333 columns come out as the even 332.
        QTest::newRow("1000x562 into 333x211") << 1000 << 562 << QSize(333, 211) << QSize(332, 187);
        // The height sets the scale, 479 / 480: 854 * 0.998 gives 852 columns.
        QTest::newRow("854x480 into 853x479") << 854 << 480 << QSize(853, 479) << QSize(852, 479);
    }
    void h264EveryColumnConverted()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, area);
        QFETCH(QSize, shown);
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nWidth = width;
        options.nHeight = height;
        options.nFrames = 2;
        QVERIFY(teststream::Encode(options, units));
        H264Decoder decoder;
        QVERIFY(decoder.Open(false));
        // A default QSize is invalid, so those rows set no area and get the full size. The area is
        // set before the first unit, so the first picture is converted to it already.
        if (area.isValid())
            decoder.SetShownArea(area.width(), area.height(), false);
        int nWidth = 0;
        int nHeight = 0;
        for (const auto& unit : units)
            QCOMPARE(decoder.Decode(unit.data(), int(unit.size()), &nWidth, &nHeight), 1);
        // Decode() gives the size of the converted picture, the one the buffer holds;
        // GetPictureWidth() and GetPictureHeight() keep that of the stream.
        QCOMPARE(QSize(nWidth, nHeight), shown);
        QCOMPARE(QSize(decoder.GetPictureWidth(), decoder.GetPictureHeight()), QSize(width, height));
        QCOMPARE(decoder.GetFrameSize(), nWidth * nHeight * 4);
        VerifyBands(decoder.GetFrameData(), nWidth, nHeight);
        // The rightmost band is near white, the last column included.
        const teststream::Colour& last = teststream::Bands().back();
        // Every seventh row is enough for the sample, but in it each of the last eight columns is
        // checked, where a conversion working in blocks of eight could stop early.
        for (int y = 0; y < nHeight; y += 7)
        {
            for (int x = nWidth - 8; x < nWidth; ++x)
            {
                const QString strWhere = QString("%1,%2: %3 %4 %5 %6").arg(x).arg(y)
                    .arg(PixelAt(decoder.GetFrameData(), nWidth, x, y, 2)).arg(PixelAt(decoder.GetFrameData(), nWidth, x, y, 1))
                    .arg(PixelAt(decoder.GetFrameData(), nWidth, x, y, 0)).arg(PixelAt(decoder.GetFrameData(), nWidth, x, y, 3));
                QVERIFY2(teststream::Near(PixelAt(decoder.GetFrameData(), nWidth, x, y, 0), last.b + 4, 24), qPrintable(strWhere));
                QVERIFY2(teststream::Near(PixelAt(decoder.GetFrameData(), nWidth, x, y, 2), last.r + 4, 24), qPrintable(strWhere));
                QVERIFY2(PixelAt(decoder.GetFrameData(), nWidth, x, y, 3) == 255, qPrintable(strWhere));
            }
        }
    }

    void h264UnitsWithoutPicture()
    {
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 3;
        QVERIFY(teststream::Encode(options, units));

        H264Decoder decoder;
        QVERIFY(decoder.Open(false));
        int nWidth = 0;
        int nHeight = 0;
        // Parameter sets alone complete no picture.
        teststream::Unit headers;
        for (const auto& nal : teststream::SplitNals(units[0]))
        {
            if ((nal[0] & 0x1F) == 7 || (nal[0] & 0x1F) == 8)
            {
                // SplitNals() gives the units without their start codes, and the decoder needs one
                // before each.
                headers.insert(headers.end(), {0, 0, 0, 1});
                headers.insert(headers.end(), nal.begin(), nal.end());
            }
        }
        QVERIFY(!headers.empty());
        QCOMPARE(decoder.Decode(headers.data(), int(headers.size()), &nWidth, &nHeight), 0);
        QCOMPARE(decoder.GetFrameSize(), 0);

        QCOMPARE(decoder.Decode(units[0].data(), int(units[0].size()), &nWidth, &nHeight), 1);
        // A copy, because the decoder owns its buffer and a later Decode() may write to it.
        const std::vector<unsigned char> before(decoder.GetFrameData(),
                                                decoder.GetFrameData() + decoder.GetFrameSize());
        // Bytes that are no H.264 at all: nothing decoded, picture kept.
        const std::vector<unsigned char> noise = {0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0x13, 0x37, 0, 0, 1, 0x41, 0x9A};
        QCOMPARE(decoder.Decode(noise.data(), int(noise.size()), &nWidth, &nHeight), 0);
        // Five bytes without a start code.
        QCOMPARE(decoder.Decode(reinterpret_cast<const unsigned char*>("hello"), 5, &nWidth, &nHeight), 0);
        // Calls that decode nothing leave the caller with the size of the last picture, to match
        // the buffer that is kept.
        QCOMPARE(nWidth, 320);
        QCOMPARE(nHeight, 240);
        QVERIFY(std::equal(before.begin(), before.end(), decoder.GetFrameData()));
        // A null pointer is refused even though the length says ten bytes.
        QCOMPARE(decoder.Decode(nullptr, 10, &nWidth, &nHeight), 0);
    }

    void h264OpenClose()
    {
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 2;
        QVERIFY(teststream::Encode(options, units));
        int nWidth = 0;
        int nHeight = 0;

        H264Decoder decoder;
        // Not open: nothing is decoded.
        QCOMPARE(decoder.Decode(units[0].data(), int(units[0].size()), &nWidth, &nHeight), 0);

        // Hardware only where a device can really be opened; otherwise the
        // decoder stays closed and the software one is opened instead.
        if (!decoder.Open(true))
        {
            QCOMPARE(decoder.GetFrameSize(), 0);
            QCOMPARE(decoder.Decode(units[0].data(), int(units[0].size()), &nWidth, &nHeight), 0);
            // Close() returns true on a decoder that failed to open.
            QVERIFY(decoder.Close());
            QVERIFY(decoder.Open(false));
            QCOMPARE(QString(decoder.DecoderName()), QString("software"));
        }
        QCOMPARE(decoder.Decode(units[0].data(), int(units[0].size()), &nWidth, &nHeight), 1);
        QCOMPARE(decoder.GetFrameSize(), 320 * 240 * 4);

        // A second Open starts afresh.
        QVERIFY(decoder.Open(false));
        QCOMPARE(decoder.GetFrameSize(), 0);
        QCOMPARE(decoder.Decode(units[0].data(), int(units[0].size()), &nWidth, &nHeight), 1);
        // The second picture builds on the first, so both units have to go in again in order after
        // an Open().
        QCOMPARE(decoder.Decode(units[1].data(), int(units[1].size()), &nWidth, &nHeight), 1);

        QVERIFY(decoder.Close());
        // Close() gives up the buffer, so a pointer taken from GetFrameData() earlier must not be
        // used after it.
        QVERIFY(decoder.GetFrameData() == nullptr);
        QCOMPARE(decoder.Decode(units[1].data(), int(units[1].size()), &nWidth, &nHeight), 0);
    }

    // How a sender may cut the stream into units. Android encoders hand out
    // one access unit per buffer (several slices at times) and the parameter
    // sets in a buffer of their own; others split or join pictures.
    void h264UnitShapes_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("one picture per unit") << "whole";
        QTest::newRow("parameter sets in their own unit") << "config";
        QTest::newRow("a picture split over two units") << "split";
        QTest::newRow("two pictures in one unit") << "joined";
        QTest::newRow("split and joined at once") << "staggered";
    }

    void h264UnitShapes()
    {
        QFETCH(QString, shape);
        // Two slices per picture, a key frame every 4.
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 9;
        // Nine pictures with a key frame every 4 put key frames at 0, 4 and 8, so parameter sets
        // come again in the middle of the stream.
        options.nGop = 4;
        options.pX264Params = "slices=2";
        QVERIFY(teststream::Encode(options, units));
        QCOMPARE(units.size(), size_t(9));

        // Every picture as a decoder fed whole access units makes it.
        std::vector<std::vector<unsigned char>> reference;
        {
            H264Decoder decoder;
            QVERIFY(decoder.Open(false));
            int nWidth = 0;
            int nHeight = 0;
            for (const auto& unit : units)
            {
                QCOMPARE(decoder.Decode(unit.data(), int(unit.size()), &nWidth, &nHeight), 1);
                reference.emplace_back(decoder.GetFrameData(), decoder.GetFrameData() + decoder.GetFrameSize());
            }
        }

        // The units of the shape, each with the pictures it completes.
        struct Piece
        {
            // What goes into one Decode() call.
            teststream::Unit unit;
            // Indexes into reference of the pictures this unit completes, in order. Their number
            // is the return value expected from Decode(), and the last is the one left in the
            // buffer.
            std::vector<size_t> pictures;
        };
        std::vector<Piece> pieces;
        auto nalsOf = [&](size_t i) { return teststream::SplitNals(units[i]); };
        // Together with secondPart() this gives back the whole picture, with no NAL unit lost or
        // doubled: parameter sets and the first slice here, the rest there.
        auto firstPart = [&](size_t i) {   // everything up to the second slice
            std::vector<teststream::Unit> nals;
            int nSlices = 0;
            for (const auto& nal : nalsOf(i))
            {
                // The counter moves only for slices, since && skips the increment for other units.
                if (teststream::IsSlice(nal) && ++nSlices == 2)
                    break;
                nals.push_back(nal);
            }
            return teststream::JoinNals(nals);
        };
        auto secondPart = [&](size_t i) {
            std::vector<teststream::Unit> nals;
            int nSlices = 0;
            for (const auto& nal : nalsOf(i))
            {
                if (teststream::IsSlice(nal))
                    ++nSlices;
                // From the second slice on everything is taken, including units that are not
                // slices.
                if (nSlices >= 2)
                    nals.push_back(nal);
            }
            return teststream::JoinNals(nals);
        };
        for (size_t i = 0; i < units.size(); ++i)
        {
            if (shape == "whole")
            {
                pieces.push_back({units[i], {i}});
            }
            else if (shape == "config")
            {
                std::vector<teststream::Unit> config;
                std::vector<teststream::Unit> rest;
                // The condition picks the vector to append to: types 7 and 8, the parameter sets,
                // go to config.
                for (const auto& nal : nalsOf(i))
                    ((nal[0] & 0x1F) == 7 || (nal[0] & 0x1F) == 8 ? config : rest).push_back(nal);
                // Most pictures bring no parameter sets, and an empty unit must not be made for
                // them.
                if (!config.empty())
                    pieces.push_back({teststream::JoinNals(config), {}});
                pieces.push_back({teststream::JoinNals(rest), {i}});
            }
            else if (shape == "split")
            {
                // The first half must give no picture: a decoder that shows one here has shown
                // half of it.
                pieces.push_back({firstPart(i), {}});
                pieces.push_back({secondPart(i), {i}});
            }
            else if (shape == "joined")
            {
                // Units 0 and 1 go together, then 2 and 3, up to 6 and 7; unit 8 is left over and
                // goes alone.
                if (i + 1 < units.size())
                {
                    teststream::Unit both = units[i];
                    both.insert(both.end(), units[i + 1].begin(), units[i + 1].end());
                    pieces.push_back({both, {i, i + 1}});
                    // The second of the pair is used up, so the loop must skip it.
                    ++i;
                }
                else
                {
                    pieces.push_back({units[i], {i}});
                }
            }
            else
            {
                // The second half of one picture with the first half of the next.
                if (i == 0)
                    pieces.push_back({firstPart(0), {}});
                // This makes ten units of nine pictures: the first half of 0, then the end of each
                // picture with the start of the next, and last the end of 8. Unit n completes
                // picture n - 1, although slices of picture n follow in the same unit.
                teststream::Unit unit = secondPart(i);
                if (i + 1 < units.size())
                {
                    const teststream::Unit next = firstPart(i + 1);
                    unit.insert(unit.end(), next.begin(), next.end());
                }
                pieces.push_back({unit, {i}});
            }
        }

        H264Decoder decoder;
        QVERIFY(decoder.Open(false));
        int nWidth = 0;
        int nHeight = 0;
        for (size_t n = 0; n < pieces.size(); ++n)
        {
            const Piece& piece = pieces[n];
            const int nCount = decoder.Decode(piece.unit.data(), int(piece.unit.size()), &nWidth, &nHeight);
            // No picture waits for the next unit, none is cut short or lost.
            QVERIFY2(nCount == int(piece.pictures.size()),
                     qPrintable(QString("unit %1: %2 pictures").arg(n).arg(nCount)));
            if (piece.pictures.empty())
                continue;
            // When a unit completes two pictures only the later one is still in the buffer; the
            // earlier one shows in the count alone.
            const auto& expected = reference[piece.pictures.back()];
            QCOMPARE(decoder.GetFrameSize(), int(expected.size()));
            QVERIFY2(std::equal(expected.begin(), expected.end(), decoder.GetFrameData()),
                     qPrintable(QString("unit %1 differs from picture %2").arg(n).arg(piece.pictures.back())));
        }
    }

    // Phones stream up to 4K; a parameter set announcing more is refused
    // before FFmpeg sizes anything from it, and stays refused until Open.
    void h264PictureSizeLimit_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("fields");
        // Two limits apply, at most 4096 on a side and at most the area of 4096 x 2304, 9437184.
        // Portrait 2160 x 3840 has 8294400 and passes; 4096 x 2320 has 9502720 and fails; 4112 x
        // 1088 is small enough in area but too wide.
        QTest::newRow("4096 x 2304, the largest") << 4096 << 2304 << true << false;
        QTest::newRow("2160 x 3840, 4K portrait") << 2160 << 3840 << true << false;
        QTest::newRow("4096 x 2320, one row of macroblocks more") << 4096 << 2320 << false << false;
        QTest::newRow("4112 x 1088, too wide") << 4112 << 1088 << false << false;
        QTest::newRow("7680 x 4320, 8K") << 7680 << 4320 << false << false;
        QTest::newRow("16000 x 16000") << 16000 << 16000 << false << false;
        // The size fields count pairs of rows: 4096 x 2304 written, 4096 x 4608 decoded.
        QTest::newRow("field pictures, 4096 x 4608") << 4096 << 4608 << false << true;
    }

    void h264PictureSizeLimit()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, accepted);
        QFETCH(bool, fields);
        // The rule by itself first; the decoder below has to come to the same answer from the
        // stream.
        QCOMPARE(IsPictureSizeAccepted(width, height), accepted);

        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 2;
        if (accepted)
        {
            // Really encoded at that size: decoded as usual.
            options.nWidth = width;
            options.nHeight = height;
        }
        QVERIFY(teststream::Encode(options, units));
        // A small stream is encoded and only the size in its parameter set is rewritten, so no
        // huge picture has to be made. Unit 1 stays as it was and must give no picture either.
        if (!accepted)
            units[0] = spsrewrite::RewriteUnit(units[0], width, height, fields);

        H264Decoder decoder;
        QVERIFY(decoder.Open(false));
        int nWidth = 0;
        int nHeight = 0;
        const int nCount = decoder.Decode(units[0].data(), int(units[0].size()), &nWidth, &nHeight)
                           + decoder.Decode(units[1].data(), int(units[1].size()), &nWidth, &nHeight);
        QCOMPARE(decoder.IsRefused(), !accepted);
        if (accepted)
        {
            QCOMPARE(nCount, 2);
            QCOMPARE(decoder.GetFrameSize(), width * height * 4);
            return;
        }
        QCOMPARE(nCount, 0);
        QCOMPARE(decoder.GetFrameSize(), 0);
        // The refused size is the decoded one: for field pictures the 4608 lines, not the 2304
        // written in the set.
        QCOMPARE(decoder.GetRefusedWidth(), width);
        QCOMPARE(decoder.GetRefusedHeight(), height);

        // A new Open takes a new stream.
        std::vector<teststream::Unit> small;
        // The options still have their default size here, because the rows that set another have
        // returned above.
        options.nFrames = 1;
        QVERIFY(teststream::Encode(options, small));
        QVERIFY(decoder.Open(false));
        QVERIFY(!decoder.IsRefused());
        QCOMPARE(decoder.Decode(small[0].data(), int(small[0].size()), &nWidth, &nHeight), 1);
    }

    void mjpegDecodesQtJpeg()
    {
        MjpegDecoder decoder;
        QVERIFY(decoder.IsReady());

        // The left half is reddish and the right half bluish, so a swap of red and blue or of the
        // sides shows. The second width is the remainder, which covers an odd width too.
        auto makeJpeg = [](int nWidth, int nHeight) {
            QImage image(nWidth, nHeight, QImage::Format_RGB32);
            QPainter painter(&image);
            painter.fillRect(0, 0, nWidth / 2, nHeight, QColor(200, 30, 40));
            painter.fillRect(nWidth / 2, 0, nWidth - nWidth / 2, nHeight, QColor(20, 60, 210));
            // Painting has to be finished before the image is saved.
            painter.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", 95);
            return bytes;
        };

        const QByteArray large = makeJpeg(320, 200);
        unsigned char* pBuffer = nullptr;
        int nSize = 0;
        int nWidth = 0;
        int nHeight = 0;
        // The decoder owns the buffer and hands out its address; every call sets pBuffer anew, so
        // an old address is not carried over.
        QVERIFY(decoder.Decode(reinterpret_cast<const unsigned char*>(large.constData()), large.size(), &pBuffer,
                               &nSize, &nWidth, &nHeight));
        QVERIFY(pBuffer);
        QCOMPARE(nWidth, 320);
        QCOMPARE(nHeight, 200);
        QCOMPARE(nSize, 320 * 200 * 4);
        // BGRA in memory: blue first.
        QVERIFY(teststream::Near(PixelAt(pBuffer, nWidth, 40, 100, 2), 200, 12));
        QVERIFY(teststream::Near(PixelAt(pBuffer, nWidth, 40, 100, 1), 30, 12));
        QVERIFY(teststream::Near(PixelAt(pBuffer, nWidth, 40, 100, 0), 40, 12));
        QVERIFY(teststream::Near(PixelAt(pBuffer, nWidth, 280, 100, 2), 20, 12));
        QVERIFY(teststream::Near(PixelAt(pBuffer, nWidth, 280, 100, 0), 210, 12));

        // A smaller picture: the buffer keeps the larger capacity.
        const QByteArray small = makeJpeg(64, 48);
        QVERIFY(decoder.Decode(reinterpret_cast<const unsigned char*>(small.constData()), small.size(), &pBuffer,
                               &nSize, &nWidth, &nHeight));
        QCOMPARE(nWidth, 64);
        QCOMPARE(nHeight, 48);
        // nSize is the capacity of the buffer, 256000, not the size of the picture, which is 64 *
        // 48 * 4 = 12288. Callers must take the extent of the picture from nWidth and nHeight.
        QCOMPARE(nSize, 320 * 200 * 4);
        // The rows are packed for the new width of 64, even in the larger buffer.
        QVERIFY(teststream::Near(PixelAt(pBuffer, nWidth, 50, 20, 0), 210, 12));

        // Without the size outputs (as the macOS build's callers use it).
        QVERIFY(decoder.Decode(reinterpret_cast<const unsigned char*>(large.constData()), large.size(), &pBuffer,
                               &nSize));
        QCOMPARE(nSize, 320 * 200 * 4);

        // A cut-off picture must not crash; what it gives is FFmpeg's choice,
        // but a success still has a whole buffer.
        const QByteArray cut = large.left(large.size() / 2);
        if (decoder.Decode(reinterpret_cast<const unsigned char*>(cut.constData()), cut.size(), &pBuffer, &nSize,
                           &nWidth, &nHeight))
            QVERIFY(pBuffer && nSize >= nWidth * nHeight * 4);
    }

    void mjpegRefusesOtherBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << QByteArray("this is not a picture at all");
        QTest::newRow("png signature") << QByteArray::fromHex("89504E470D0A1A0A0000000D49484452");
        QTest::newRow("jpeg start only") << QByteArray::fromHex("FFD8FFE000104A464946");
        QTest::newRow("zeros") << QByteArray(4096, '\0');
    }

    void mjpegRefusesOtherBytes()
    {
        QFETCH(QByteArray, bytes);
        MjpegDecoder decoder;
        QVERIFY(decoder.IsReady());
        // The outputs start with values that a refusal has to replace. Had they been null and 0
        // from the start, a decoder that leaves them untouched would pass as well.
        unsigned char dummy = 0;
        unsigned char* pBuffer = &dummy;
        int nSize = 77;
        int nWidth = 77;
        int nHeight = 77;
        QVERIFY(!decoder.Decode(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(), &pBuffer,
                                &nSize, &nWidth, &nHeight));
        // After a refusal a caller finds no buffer and no size, so nothing from an earlier picture
        // can be taken for the result.
        QVERIFY(pBuffer == nullptr);
        QCOMPARE(nSize, 0);
        QCOMPARE(nWidth, 0);
        QCOMPARE(nHeight, 0);
    }
};

QTEST_GUILESS_MAIN(TestDecoders)
#include "tst_decoders.moc"
