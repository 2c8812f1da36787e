/*
 * Checks the writer and reader that turn integers and strings into little-endian bytes in a buffer
 * owned by the caller. Tests write into a small local array, compare the raw bytes, and in places
 * read them back with a reader limited to the written length. The rest push past the bounds and
 * check that nothing moves, that nothing is stored and that the failure is remembered with the
 * text of the check that refused. No state is shared between tests.
 */
#include "Camera/PacketStream.h"

#include <QtTest>

#include <cstring>

namespace
{
// Makes a copy, so later writes to the buffer do not change a value already taken for comparison.
QByteArray Bytes(const unsigned char* p, uint32_t uLen)
{
    return QByteArray(reinterpret_cast<const char*>(p), static_cast<int>(uLen));
}
const unsigned char* U(const char* p)
{
    return reinterpret_cast<const unsigned char*>(p);
}
} // namespace

class TestPacketStream : public QObject
{
    Q_OBJECT

private slots:
    void writerStoresLittleEndian_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<quint64>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("u16") << 16 << quint64(0x1403) << QByteArray::fromHex("0314");
        QTest::newRow("u32") << 32 << quint64(0x7FFA0337) << QByteArray::fromHex("3703fa7f");
        QTest::newRow("u64") << 64 << quint64(0x0102030405060708ull) << QByteArray::fromHex("0807060504030201");
        QTest::newRow("u32 max") << 32 << quint64(0xFFFFFFFFu) << QByteArray::fromHex("ffffffff");
    }
    void writerStoresLittleEndian()
    {
        QFETCH(int, width);
        QFETCH(quint64, value);
        QFETCH(QByteArray, expected);
        unsigned char aBuffer[16];
        // Filled with a value the rows do not expect, so that a write one byte too wide shows in
        // the byte after the result.
        std::memset(aBuffer, 0xEE, sizeof(aBuffer));
        PacketWriter writer(aBuffer, sizeof(aBuffer));
        bool bOk = width == 16 ? writer.WriteUInt16(static_cast<uint16_t>(value))
            : width == 32      ? writer.WriteUInt32(static_cast<uint32_t>(value))
                               : writer.WriteUInt64(value);
        QVERIFY(bOk);
        QCOMPARE(Bytes(aBuffer, writer.GetLength()), expected);
        QCOMPARE(writer.GetPos(), uint32_t(expected.size()));
        QCOMPARE(aBuffer[expected.size()], static_cast<unsigned char>(0xEE));

        // And back.
        PacketReader reader(aBuffer, writer.GetLength());
        // The branches have different widths and are converted to the widest, so no value is cut
        // short.
        const quint64 read = width == 16 ? reader.ReadUInt16() : width == 32 ? reader.ReadUInt32() : reader.ReadUInt64();
        QCOMPARE(read, value);
        QVERIFY(!reader.IsFailed());
    }

    void strings()
    {
        unsigned char aBuffer[32] = {};
        PacketWriter writer(aBuffer, sizeof(aBuffer));
        QVERIFY(writer.WriteString(std::string("abc")));
        // A string is stored as a 32-bit length and its characters, with no terminator: 4 + 3 = 7
        // bytes. The empty string below adds just its four zero length bytes, which makes 11.
        QCOMPARE(Bytes(aBuffer, writer.GetLength()), QByteArray::fromHex("03000000616263"));
        QCOMPARE(writer.GetLength(), 7u);
        QVERIFY(writer.WriteString(std::string()));
        QCOMPARE(Bytes(aBuffer, writer.GetLength()), QByteArray::fromHex("0300000061626300000000"));

        PacketReader reader(aBuffer, writer.GetLength());
        QCOMPARE(reader.ReadString(), std::string("abc"));
        QCOMPARE(reader.ReadString(), std::string());
        QVERIFY(!reader.IsFailed());
        // Reading up to the very end is no failure; only going beyond it is.
        QCOMPARE(reader.GetPos(), 11u);
    }

    void backPatchingKeepsLength()
    {
        unsigned char aBuffer[64] = {};
        PacketWriter writer(aBuffer, sizeof(aBuffer));
        for (int i = 0; i < 5; ++i)
            writer.WriteUInt32(0xAAAAAAAA);
        // Goes back to fill in a length known only at the end. Five words make 20 bytes; rewriting
        // bytes 4 to 7 leaves the position at 8, but the length stays 20 because it does not
        // shrink with the position.
        QVERIFY(writer.SetPos(4));
        QVERIFY(writer.WriteUInt32(20));
        QCOMPARE(writer.GetLength(), 20u);
        QCOMPARE(writer.GetPos(), 8u);
        QCOMPARE(Bytes(aBuffer + 4, 4), QByteArray::fromHex("14000000"));
    }

    void writerRefusesWhatDoesNotFit()
    {
        unsigned char aBuffer[8];
        std::memset(aBuffer, 0x55, sizeof(aBuffer));
        // The writer is told of 4 of the 8 bytes, so the other 4 reveal a write beyond its limit.
        PacketWriter writer(aBuffer, 4);
        QVERIFY(writer.WriteUInt32(0x01020304));
        QVERIFY(!writer.IsFailed());
        QVERIFY(!writer.WriteUInt32(0x0A0B0C0D));
        QVERIFY(writer.IsFailed());
        // The text must match character for character, so rewording the check in the class means
        // changing it here too.
        QCOMPARE(writer.GetFailedCheck(), "(m_uBufSize - m_uPos) >= sizeof(nValue)");
        QCOMPARE(Bytes(aBuffer, 8), QByteArray::fromHex("0403020155555555"));
        QCOMPARE(writer.GetPos(), 4u);
        QCOMPARE(writer.GetLength(), 4u);
        // The failure sticks: a later write that would fit is refused too.
        QVERIFY(writer.SetPos(0));
        QVERIFY(!writer.WriteUInt16(0x0909));
        QCOMPARE(Bytes(aBuffer, 8), QByteArray::fromHex("0403020155555555"));
    }

    void writerStringTooLongLeavesBufferAlone()
    {
        unsigned char aBuffer[8];
        std::memset(aBuffer, 0x55, sizeof(aBuffer));
        // "abc" needs 7 bytes. In 6 the length word would fit and leave 2 for three characters, so
        // the string must be refused as a whole, with no lone length left in the buffer.
        PacketWriter writer(aBuffer, 6);
        QVERIFY(!writer.WriteString(std::string("abc")));
        QCOMPARE(writer.GetFailedCheck(), "(m_uBufSize - m_uPos) >= uLen");
        QCOMPARE(Bytes(aBuffer, 8), QByteArray(8, 0x55));
        QCOMPARE(writer.GetPos(), 0u);
        QCOMPARE(writer.GetLength(), 0u);
    }

    void setPosBounds()
    {
        unsigned char aBuffer[4] = {};
        PacketWriter writer(aBuffer, 4);
        // A writer may stand at the end of its buffer, here 4 of 4, though nothing fits there any
        // more. Moving alone writes nothing, so the length stays 0.
        QVERIFY(writer.SetPos(4));
        QCOMPARE(writer.GetPos(), 4u);
        QCOMPARE(writer.GetLength(), 0u);
        QVERIFY(!writer.WriteUInt16(1));
        PacketWriter writer2(aBuffer, 4);
        QVERIFY(!writer2.SetPos(5));
        QCOMPARE(writer2.GetFailedCheck(), "uPos <= m_uBufSize");
        QCOMPARE(writer2.GetPos(), 0u);

        PacketReader reader(aBuffer, 4);
        QVERIFY(reader.SetPos(3));
        QCOMPARE(reader.GetPos(), 3u);
        // A reader is stricter: it can be set only to a byte that exists, so 3 is the last
        // position of 4. A refused move leaves the position where it was.
        QVERIFY(!reader.SetPos(4));
        QCOMPARE(reader.GetFailedCheck(), "uPos < m_uSize");
        QCOMPARE(reader.GetPos(), 3u);
    }

    void readerStopsAtItsEnd()
    {
        const unsigned char aData[6] = {1, 2, 3, 4, 5, 6};
        {
            PacketReader reader(aData, 6);
            QCOMPARE(reader.ReadUInt32(), 0x04030201u);
            // The copy has its own position and failure state, so the failed read on the original
            // does not affect it.
            PacketReader copy = reader;
            // Two bytes are left for a four-byte read: it gives 0 and uses up neither of them.
            QCOMPARE(reader.ReadUInt32(), 0u);
            QVERIFY(reader.IsFailed());
            QCOMPARE(reader.GetFailedCheck(), "(m_uSize - m_uPos) >= sizeof(result)");
            QCOMPARE(reader.GetPos(), 4u);
            // Without the failed read, a 16-bit value still fits.
            QCOMPARE(copy.ReadUInt16(), uint16_t(0x0605));
            QVERIFY(!copy.IsFailed());
            QCOMPARE(copy.GetPos(), 6u);
        }
        {
            PacketReader reader(aData, 6);
            QCOMPARE(reader.ReadUInt64(), uint64_t(0));
            QVERIFY(reader.IsFailed());
            QCOMPARE(reader.GetPos(), 0u);
        }
    }

    void readerStringLongerThanData()
    {
        // The literal is split because "a" and "b" are hex digits and would be taken into the
        // escape before them. The size 6 leaves out the terminator. The length claims 4 characters
        // where 2 remain.
        PacketReader reader(U("\x04\x00\x00\x00" "ab"), 6);
        QCOMPARE(reader.ReadString(), std::string());
        QVERIFY(reader.IsFailed());
        QCOMPARE(reader.GetFailedCheck(), "(m_uSize - m_uPos) >= uLen");
        // A huge length must not wrap around the bounds check.
        PacketReader huge(U("\xff\xff\xff\xff" "ab"), 6);
        // Added to position 4, this length would wrap to 3 in 32 bits and seem to fit. Comparing
        // it with the bytes left, 6 - 4 = 2, refuses it.
        QCOMPARE(huge.ReadString(), std::string());
        QVERIFY(huge.IsFailed());
    }

    void readerOverNothingStartsFailed()
    {
        // A null pointer fails on construction whatever size is given, and so does a size of 0
        // with a valid pointer. Reads then return 0 or an empty string, so callers must ask
        // IsFailed to tell this from real zeros.
        PacketReader nullReader(nullptr, 4);
        QVERIFY(nullReader.IsFailed());
        QCOMPARE(nullReader.GetFailedCheck(), "pDatas");
        QCOMPARE(nullReader.ReadUInt16(), uint16_t(0));
        QCOMPARE(nullReader.ReadString(), std::string());
        const unsigned char aByte[1] = {7};
        PacketReader emptyReader(aByte, 0);
        QVERIFY(emptyReader.IsFailed());
        QCOMPARE(emptyReader.GetFailedCheck(), "uSize > 0");
        QCOMPARE(emptyReader.ReadUInt16(), uint16_t(0));
    }
};

// These tests need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestPacketStream)
#include "tst_packetstream.moc"
