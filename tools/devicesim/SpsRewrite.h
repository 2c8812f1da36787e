/*
 * Walks the bits of a sequence parameter set to find where its two size fields lie, then builds a
 * new set from the bits before them, new size codes and the bits after them. RewriteUnit splits a
 * unit at its start codes and hands each parameter set to RewriteSps, which removes the emulation
 * prevention bytes, reads with BitCursor, writes with BitWriter and escapes the result again. The
 * new codes may differ in length from the old ones, so everything after them can shift by some
 * bits; that is why the tail is copied bit by bit.
 */
#pragma once

// Rewrites the picture size of H.264 sequence parameter sets, leaving every
// other field as it was: a real stream whose parameter sets announce another
// size, as a broken or hostile sender could. Used by the device simulator
// and the tests.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace spsrewrite
{

using Bytes = std::vector<unsigned char>;

// Reads bits from the highest of each byte down. It keeps a reference, so the bytes must outlive
// it. Reading past the end yields 0 and sets a flag that stays set, which lets a caller read many
// fields and check Overrun once.
class BitCursor
{
public:
    explicit BitCursor(const Bytes& bits) : m_bits(bits) {}
    size_t Pos() const { return m_nPos; }
    bool Overrun() const { return m_bOverrun; }
    uint32_t Bits(int nCount)
    {
        uint32_t uValue = 0;
        for (int i = 0; i < nCount; ++i)
        {
            if (m_nPos >= m_bits.size() * 8)
            {
                m_bOverrun = true;
                return 0;
            }
            uValue = (uValue << 1) | ((m_bits[m_nPos >> 3] >> (7 - (m_nPos & 7))) & 1u);
            ++m_nPos;
        }
        return uValue;
    }
    // Unsigned Exp-Golomb: the count of leading zeros gives the number of bits after the first 1.
    // For 00101 there are two zeros, so the value is 4 - 1 + 1 = 4. The limit of 32 keeps the
    // shift within the type's width.
    uint32_t UE()
    {
        int nZeros = 0;
        while (!m_bOverrun && Bits(1) == 0 && nZeros < 32)
            ++nZeros;
        return nZeros >= 32 ? 0 : (uint32_t(1) << nZeros) - 1 + Bits(nZeros);
    }
    // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
    int32_t SE()
    {
        const uint32_t k = UE();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    const Bytes& m_bits;
    size_t m_nPos = 0;
    bool m_bOverrun = false;
};

class BitWriter
{
public:
    void Bit(uint32_t uBit)
    {
        if (m_nBits % 8 == 0)
            m_bytes.push_back(0);
        if (uBit)
            m_bytes.back() |= uint8_t(0x80 >> (m_nBits % 8));
        ++m_nBits;
    }
    void UE(uint32_t uValue)
    {
        // 64 bits wide so that adding 1 to the largest 32-bit value does not wrap to 0. A value of
        // 4 becomes 5, binary 101, written after two zeros as 00101.
        const uint64_t uCode = uint64_t(uValue) + 1;
        int nLength = 0;
        while ((uCode >> nLength) > 1)
            ++nLength;
        for (int i = 0; i < nLength; ++i)
            Bit(0);
        for (int i = nLength; i >= 0; --i)
            Bit(uint32_t(uCode >> i) & 1u);
    }
    Bytes& Data() { return m_bytes; }
    size_t Count() const { return m_nBits; }

private:
    Bytes m_bytes;
    size_t m_nBits = 0;
};

// Drops the 3 that follows two zero bytes: 00 00 03 01 becomes 00 00 01. Field positions are only
// right on this form.
inline Bytes Unescape(const unsigned char* pData, size_t nLength)
{
    Bytes out;
    int nZeros = 0;
    for (size_t i = 0; i < nLength; ++i)
    {
        if (nZeros >= 2 && pData[i] == 3)
        {
            nZeros = 0;
            continue;
        }
        nZeros = pData[i] == 0 ? nZeros + 1 : 0;
        out.push_back(pData[i]);
    }
    return out;
}

// The reverse of Unescape, so that the payload cannot contain a start code: 00 00 01 becomes 00 00
// 03 01. The zero count restarts after an inserted 3, so four zero bytes become 00 00 03 00 00.
inline Bytes Escape(const Bytes& rbsp)
{
    Bytes out;
    int nZeros = 0;
    for (unsigned char c : rbsp)
    {
        if (nZeros >= 2 && c <= 3)
        {
            out.push_back(3);
            nZeros = 0;
        }
        nZeros = c == 0 ? nZeros + 1 : 0;
        out.push_back(c);
    }
    return out;
}

// One parameter set (NAL header first, no start code) announcing
// nWidth x nHeight (multiples of 16). With bFields the set announces field
// pictures (frame_mbs_only_flag 0), whose size fields count pairs of
// macroblock rows: nHeight is then twice the value written. False when the
// set cannot be read.
inline bool RewriteSps(const unsigned char* pNal, size_t nLength, int nWidth, int nHeight, Bytes& out,
                       bool bFields = false)
{
    if (nLength < 4 || (pNal[0] & 0x1F) != 7)
        return false;
    const Bytes rbsp = Unescape(pNal, nLength);
    BitCursor in(rbsp);
    in.Bits(8);
    const uint32_t uProfile = in.Bits(8);
    in.Bits(16);
    in.UE();
    // Only these profiles carry the chroma, bit depth and scaling fields; reading them for another
    // profile would misplace each field that follows.
    if (uProfile == 100 || uProfile == 110 || uProfile == 122 || uProfile == 244 || uProfile == 44
        || uProfile == 83 || uProfile == 86 || uProfile == 118 || uProfile == 128 || uProfile == 138
        || uProfile == 139 || uProfile == 134 || uProfile == 135)
    {
        const uint32_t uChroma = in.UE();
        if (uChroma == 3)
            in.Bits(1);
        in.UE();
        in.UE();
        in.Bits(1);
        if (in.Bits(1))
        {
            for (int i = 0; i < (uChroma == 3 ? 12 : 8); ++i)
            {
                if (!in.Bits(1))
                    continue;
                int nLast = 8;
                int nNext = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64); ++j)
                {
                    // A next value of 0 ends the coded deltas of this list, and the remaining
                    // entries take no bits. With the last value 8, a delta of -8 gives 256 % 256 =
                    // 0.
                    if (nNext != 0)
                        nNext = (nLast + in.SE() + 256) % 256;
                    nLast = nNext == 0 ? nLast : nNext;
                }
            }
        }
    }
    in.UE();
    const uint32_t uPoc = in.UE();
    if (uPoc == 0)
    {
        in.UE();
    }
    else if (uPoc == 1)
    {
        in.Bits(1);
        in.SE();
        in.SE();
        const uint32_t uCount = in.UE();
        // The count comes from the stream and may be huge; the overrun test stops the loop when
        // the data ends.
        for (uint32_t i = 0; i < uCount && !in.Overrun(); ++i)
            in.SE();
    }
    in.UE();
    in.Bits(1);
    const size_t nSizeStart = in.Pos();
    in.UE();
    in.UE();
    const size_t nSizeEnd = in.Pos();
    if (in.Overrun())
        return false;
    // The tail up to the stop bit; the trailing bits are written afresh.
    size_t nStop = rbsp.size() * 8;
    // Searches back for the last 1 bit, which is the stop bit. With ten bytes ending in A0 that is
    // bit 74, so nStop is 75 here and 74 after the decrement below.
    while (nStop > nSizeEnd && !((rbsp[(nStop - 1) >> 3] >> (7 - ((nStop - 1) & 7))) & 1))
        --nStop;
    if (nStop <= nSizeEnd)
        return false;
    --nStop;

    BitWriter writer;
    BitCursor copy(rbsp);
    for (size_t i = 0; i < nSizeStart; ++i)
        writer.Bit(copy.Bits(1));
    // The fields hold the size in macroblocks minus one: 1920 gives 119 and a height of 1088 gives
    // 67, or 33 with bFields.
    writer.UE(uint32_t(nWidth / 16 - 1));
    writer.UE(uint32_t((bFields ? nHeight / 2 : nHeight) / 16 - 1));
    // Steps the copying cursor over the old size fields; the value returned is of no use.
    copy.Bits(int(nSizeEnd - nSizeStart));
    size_t nTail = nSizeEnd;
    if (bFields && copy.Bits(1) == 1)
    {
        writer.Bit(0);   // frame_mbs_only_flag
        writer.Bit(0);   // mb_adaptive_frame_field_flag
        ++nTail;
    }
    for (size_t i = nTail; i < nStop; ++i)
        writer.Bit(copy.Bits(1));
    writer.Bit(1);
    while (writer.Count() % 8)
        writer.Bit(0);
    out = Escape(writer.Data());
    return true;
}

// An Annex-B unit with each of its parameter sets rewritten; the other NAL
// units are copied. Units without a parameter set come back unchanged.
inline Bytes RewriteUnit(const Bytes& unit, int nWidth, int nHeight, bool bFields = false)
{
    std::vector<size_t> starts;   // first byte after each start code
    for (size_t i = 0; i + 2 < unit.size(); ++i)
    {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1)
        {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    if (starts.empty())
        return unit;
    Bytes out(unit.begin(), unit.begin() + long(starts[0]));
    for (size_t n = 0; n < starts.size(); ++n)
    {
        const size_t nEnd = n + 1 < starts.size() ? starts[n + 1] - 3 : unit.size();
        Bytes rewritten;
        if ((unit[starts[n]] & 0x1F) == 7)
        {
            // The first zero of a four-byte start code 00 00 00 01 ends up at the end of the unit
            // before it. Such zeros are cut off before parsing and put back after the rewritten
            // set.
            size_t nNalEnd = nEnd;
            while (nNalEnd > starts[n] && unit[nNalEnd - 1] == 0)
                --nNalEnd;
            if (RewriteSps(&unit[starts[n]], nNalEnd - starts[n], nWidth, nHeight, rewritten, bFields))
            {
                out.insert(out.end(), rewritten.begin(), rewritten.end());
                out.insert(out.end(), unit.begin() + long(nNalEnd), unit.begin() + long(nEnd));
            }
            else
            {
                out.insert(out.end(), unit.begin() + long(starts[n]), unit.begin() + long(nEnd));
            }
        }
        else
        {
            out.insert(out.end(), unit.begin() + long(starts[n]), unit.begin() + long(nEnd));
        }
        // nEnd stops before the next start code, so its three bytes are added again here.
        if (n + 1 < starts.size())
            out.insert(out.end(), {0, 0, 1});
    }
    return out;
}

} // namespace spsrewrite
