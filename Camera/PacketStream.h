#pragma once

#include <cstdint>
#include <string>

// Little-endian message primitives over caller-owned buffers.
//
// A check that fails (a value that does not fit, a read past the end, a bad
// position) changes neither the buffer nor the position and puts the object
// into a failed state that it keeps: later reads return 0 or an empty string
// and later writes are refused. A message handler reads everything it needs
// and then asks IsFailed() once; GetFailedCheck() names the first check that
// failed, e.g. "(m_uSize - m_uPos) >= sizeof(result)".
class PacketWriter
{
public:
    PacketWriter(unsigned char* pBuffer, uint32_t uBufSize);
    virtual ~PacketWriter();

    bool WriteUInt16(uint16_t nValue);
    bool WriteUInt32(uint32_t nValue);
    bool WriteUInt64(uint64_t nValue);
    // 32-bit length, then the bytes; no terminator.
    bool WriteString(const std::string& strValue);
    bool WriteString(const char* pValue, uint32_t uLen);

    bool SetPos(uint32_t uPos)
    {
        if (!(uPos <= m_uBufSize))
            return Fail("uPos <= m_uBufSize");
        m_uPos = uPos;
        return true;
    }
    uint32_t GetPos() const { return m_uPos; }
    uint32_t GetLength() const { return m_uLength; }

    bool IsFailed() const { return m_pFailedCheck != nullptr; }
    const char* GetFailedCheck() const { return m_pFailedCheck; }

private:
    bool WriteBytes(const void* pData, uint32_t uLen);
    bool Fail(const char* pCheck);

    unsigned char* m_pBuffer;
    uint32_t m_uBufSize;
    uint32_t m_uLength = 0;
    uint32_t m_uPos = 0;
    const char* m_pFailedCheck = nullptr;
};

class PacketReader
{
public:
    // A reader over no data or zero bytes starts failed.
    PacketReader(const unsigned char* pDatas, uint32_t uSize);
    virtual ~PacketReader();

    uint16_t ReadUInt16();
    uint32_t ReadUInt32();
    uint64_t ReadUInt64();
    std::string ReadString();

    bool SetPos(uint32_t uPos)
    {
        if (!(uPos < m_uSize))
            return Fail("uPos < m_uSize");
        m_uPos = uPos;
        return true;
    }
    uint32_t GetPos() const { return m_uPos; }
    uint32_t GetSize() const { return m_uSize; }

    bool IsFailed() const { return m_pFailedCheck != nullptr; }
    const char* GetFailedCheck() const { return m_pFailedCheck; }

private:
    bool ReadBytes(void* pOut, uint32_t uLen);
    bool Fail(const char* pCheck);

    const unsigned char* m_pDatas;
    uint32_t m_uSize;
    uint32_t m_uPos = 0;
    const char* m_pFailedCheck = nullptr;
};
