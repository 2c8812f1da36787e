/*
 * Turns integers and strings into message bytes in a caller's buffer and back again. When writing,
 * each typed method checks the room left, splits its value into bytes and passes them to one
 * unchecked copy that moves the position on. When reading, integers go through one checked copy
 * and are put together by shifting, while a string is taken straight from the data once its length
 * is known.
 */
#include "Camera/PacketStream.h"

#include <cstring>

// Values are stored byte by byte, low byte first, so the layout is the same
// whatever the host's byte order and alignment.

PacketWriter::PacketWriter(unsigned char* pBuffer, uint32_t uBufSize)
    : m_pBuffer(pBuffer), m_uBufSize(pBuffer ? uBufSize : 0)
{
}

PacketWriter::~PacketWriter() = default;

bool PacketWriter::Fail(const char* pCheck)
{
    // Only the first failure is kept, as later ones may just follow from it. The pointer is
    // stored, not the text, so pCheck has to outlive the object; the callers here pass literals.
    if (!m_pFailedCheck)
        m_pFailedCheck = pCheck;
    return false;
}

// Checks nothing itself: the caller must have made sure that uLen bytes fit and that no check has
// failed.
bool PacketWriter::WriteBytes(const void* pData, uint32_t uLen)
{
    std::memcpy(m_pBuffer + m_uPos, pData, uLen);
    m_uPos += uLen;
    // The length is the furthest point written: after 10 bytes, SetPos(0) and 4 more, the position
    // is 4 and the length stays 10.
    if (m_uPos > m_uLength)
        m_uLength = m_uPos;
    return true;
}

bool PacketWriter::WriteUInt16(uint16_t nValue)
{
    if (m_pFailedCheck)
        return false;
    // The subtraction cannot wrap, because SetPos and the writes keep m_uPos at or below
    // m_uBufSize.
    if (!((m_uBufSize - m_uPos) >= sizeof(nValue)))
        return Fail("(m_uBufSize - m_uPos) >= sizeof(nValue)");
    const unsigned char aBytes[2] = {static_cast<unsigned char>(nValue), static_cast<unsigned char>(nValue >> 8)};
    return WriteBytes(aBytes, sizeof(aBytes));
}

bool PacketWriter::WriteUInt32(uint32_t nValue)
{
    if (m_pFailedCheck)
        return false;
    if (!((m_uBufSize - m_uPos) >= sizeof(nValue)))
        return Fail("(m_uBufSize - m_uPos) >= sizeof(nValue)");
    unsigned char aBytes[4];
    for (int i = 0; i < 4; ++i)
        aBytes[i] = static_cast<unsigned char>(nValue >> (8 * i));
    return WriteBytes(aBytes, sizeof(aBytes));
}

bool PacketWriter::WriteUInt64(uint64_t nValue)
{
    if (m_pFailedCheck)
        return false;
    if (!((m_uBufSize - m_uPos) >= sizeof(nValue)))
        return Fail("(m_uBufSize - m_uPos) >= sizeof(nValue)");
    unsigned char aBytes[8];
    for (int i = 0; i < 8; ++i)
        aBytes[i] = static_cast<unsigned char>(nValue >> (8 * i));
    return WriteBytes(aBytes, sizeof(aBytes));
}

bool PacketWriter::WriteString(const std::string& strValue)
{
    // Without this, the cast below would cut a size of 2^32 + 5 to 5 and a wrong length would be
    // written.
    if (strValue.size() > UINT32_MAX)
        return Fail("(m_uBufSize - m_uPos) >= uLen");
    return WriteString(strValue.data(), static_cast<uint32_t>(strValue.size()));
}

bool PacketWriter::WriteString(const char* pValue, uint32_t uLen)
{
    if (m_pFailedCheck)
        return false;
    // Check the whole string before writing its length, so that a string
    // that does not fit leaves the buffer untouched.
    if (!((m_uBufSize - m_uPos) >= sizeof(uint32_t)))
        return Fail("(m_uBufSize - m_uPos) >= sizeof(nValue)");
    if (!((m_uBufSize - m_uPos - sizeof(uint32_t)) >= uLen))
        return Fail("(m_uBufSize - m_uPos) >= uLen");
    if (uLen > 0 && !pValue)
        return Fail("(m_uBufSize - m_uPos) >= uLen");
    WriteUInt32(uLen);
    if (uLen > 0)
        WriteBytes(pValue, uLen);
    return true;
}

PacketReader::PacketReader(const unsigned char* pDatas, uint32_t uSize)
    : m_pDatas(pDatas), m_uSize(pDatas ? uSize : 0)
{
    if (!pDatas)
        Fail("pDatas");
    else if (!(uSize > 0))
        Fail("uSize > 0");
}

PacketReader::~PacketReader() = default;

bool PacketReader::Fail(const char* pCheck)
{
    if (!m_pFailedCheck)
        m_pFailedCheck = pCheck;
    return false;
}

bool PacketReader::ReadBytes(void* pOut, uint32_t uLen)
{
    if (m_pFailedCheck)
        return false;
    if (!((m_uSize - m_uPos) >= uLen))
        return Fail("(m_uSize - m_uPos) >= sizeof(result)");
    std::memcpy(pOut, m_pDatas + m_uPos, uLen);
    m_uPos += uLen;
    return true;
}

uint16_t PacketReader::ReadUInt16()
{
    unsigned char aBytes[2];
    if (!ReadBytes(aBytes, sizeof(aBytes)))
        return 0;
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

uint32_t PacketReader::ReadUInt32()
{
    unsigned char aBytes[4];
    if (!ReadBytes(aBytes, sizeof(aBytes)))
        return 0;
    uint32_t result = 0;
    // Starts at the last byte, the highest: 44 33 22 11 gives 0x11223344.
    for (int i = 3; i >= 0; --i)
        result = (result << 8) | aBytes[i];
    return result;
}

uint64_t PacketReader::ReadUInt64()
{
    unsigned char aBytes[8];
    if (!ReadBytes(aBytes, sizeof(aBytes)))
        return 0;
    uint64_t result = 0;
    for (int i = 7; i >= 0; --i)
        result = (result << 8) | aBytes[i];
    return result;
}

std::string PacketReader::ReadString()
{
    const uint32_t uLen = ReadUInt32();
    // A length of 0 is a valid empty string; only IsFailed() tells it from a failure.
    if (m_pFailedCheck || uLen == 0)
        return std::string();
    // The length comes from the message, so it is compared with what is left before a string of
    // that size is built.
    if (!((m_uSize - m_uPos) >= uLen))
    {
        Fail("(m_uSize - m_uPos) >= uLen");
        return std::string();
    }
    std::string strResult(reinterpret_cast<const char*>(m_pDatas + m_uPos), uLen);
    m_uPos += uLen;
    return strResult;
}
