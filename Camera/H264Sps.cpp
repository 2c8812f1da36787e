// Sequence parameter set size reader. Behaves the same in both builds.
#include "Camera/H264Decoder.h"

#include <algorithm>

namespace
{

// Reads bits most significant first and never past the given bytes: a read
// beyond the end yields zeros and marks the reader as overrun.
class BitReader
{
public:
    BitReader(const unsigned char* pData, int nLength, int nStartBit)
        : m_pData(pData), m_nTotalBits(nLength * 8), m_nPos(nStartBit), m_bOverrun(false)
    {
    }

    bool Overrun() const { return m_bOverrun; }
    // A field out of its range: the set is broken, as if it ended early.
    void Fail() { m_bOverrun = true; }

    uint32_t ReadBits(int nCount)
    {
        uint32_t uValue = 0;
        for (int i = 0; i < nCount; ++i)
        {
            if (m_nPos >= m_nTotalBits)
            {
                m_bOverrun = true;
                return 0;
            }
            const int nBit = (m_pData[m_nPos >> 3] >> (7 - (m_nPos & 7))) & 1;
            uValue = (uValue << 1) | uint32_t(nBit);
            ++m_nPos;
        }
        return uValue;
    }

    uint32_t ReadUE()
    {
        int nZeros = 0;
        bool bFoundOne = false;
        while (m_nPos < m_nTotalBits)
        {
            if (ReadBits(1))
            {
                bFoundOne = true;
                break;
            }
            ++nZeros;
        }
        // No terminating one bit, or larger than any field of a parameter set.
        if (!bFoundOne || nZeros > 31)
        {
            m_bOverrun = true;
            return 0;
        }
        const uint32_t uRest = ReadBits(nZeros);
        return uint32_t((uint64_t(1) << nZeros) - 1 + uRest);
    }

    int32_t ReadSE()
    {
        const uint32_t uValue = ReadUE();
        if (uValue & 1)
            return int32_t((uValue + 1) / 2);
        return -int32_t(uValue / 2);
    }

private:
    const unsigned char* m_pData;
    int m_nTotalBits;
    int m_nPos;
    bool m_bOverrun;
};

bool HasChromaFormat(uint32_t uProfile)
{
    switch (uProfile)
    {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144:
        return true;
    default:
        return false;
    }
}

// A scaling list is a run of signed deltas that ends early once the next
// scale becomes 0; it has to be walked to find the fields behind it.
void SkipScalingList(BitReader& reader, int nSize)
{
    int nLastScale = 8;
    int nNextScale = 8;
    for (int j = 0; j < nSize && !reader.Overrun(); ++j)
    {
        if (nNextScale != 0)
        {
            // delta_scale lies in -128..127; anything else is a broken set
            // (and would overflow the sum below).
            const int32_t nDelta = reader.ReadSE();
            if (nDelta < -128 || nDelta > 127)
            {
                reader.Fail();
                return;
            }
            nNextScale = (nLastScale + nDelta + 256) % 256;
        }
        nLastScale = nNextScale == 0 ? nLastScale : nNextScale;
    }
}

} // namespace

namespace
{

// The size fields as written: picture width in macroblocks minus 1, height
// in map units minus 1, and whether the set codes frames only (else a map
// unit is a pair of macroblock rows). A set cut off right after the height
// counts as frames only.
bool ParseSpsFields(const unsigned char* pData, int nLength, uint32_t* puWidthMbs, uint32_t* puHeightMaps,
                    bool* pbFramesOnly)
{
    if (!pData || nLength < 1)
        return false;
    if ((pData[0] & 0x1F) != 7)
        return false;

    BitReader reader(pData, nLength, 8);
    const uint32_t uProfile = reader.ReadBits(8);
    reader.ReadBits(4);   // constraint flags
    reader.ReadBits(4);   // reserved
    reader.ReadBits(8);   // level
    reader.ReadUE();      // seq_parameter_set_id

    if (HasChromaFormat(uProfile))
    {
        const uint32_t uChromaFormat = reader.ReadUE();
        if (uChromaFormat == 3)
            reader.ReadBits(1);   // separate_colour_plane_flag
        reader.ReadUE();          // bit depth luma
        reader.ReadUE();          // bit depth chroma
        reader.ReadBits(1);       // qpprime_y_zero_transform_bypass_flag
        if (reader.ReadBits(1))   // seq_scaling_matrix_present_flag
        {
            const int nLists = uChromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < nLists && !reader.Overrun(); ++i)
            {
                if (reader.ReadBits(1))
                    SkipScalingList(reader, i < 6 ? 16 : 64);
            }
        }
    }

    reader.ReadUE();   // log2_max_frame_num_minus4
    const uint32_t uPocType = reader.ReadUE();
    if (uPocType == 0)
    {
        reader.ReadUE();
    }
    else if (uPocType == 1)
    {
        reader.ReadBits(1);
        reader.ReadSE();
        reader.ReadSE();
        const uint32_t uCount = reader.ReadUE();
        // At most 255 in a valid set; more can only be a broken one.
        if (uCount > 255)
            return false;
        for (uint32_t i = 0; i < uCount && !reader.Overrun(); ++i)
            reader.ReadSE();
    }

    reader.ReadUE();      // max_num_ref_frames
    reader.ReadBits(1);   // gaps_in_frame_num_value_allowed_flag
    *puWidthMbs = reader.ReadUE();
    *puHeightMaps = reader.ReadUE();
    if (reader.Overrun())
        return false;
    const uint32_t uFramesOnly = reader.ReadBits(1);
    *pbFramesOnly = reader.Overrun() || uFramesOnly == 1;
    return true;
}

} // namespace

bool ParseSpsSize(const unsigned char* pData, int nLength, int* pnWidth, int* pnHeight)
{
    uint32_t uWidthMbs = 0;
    uint32_t uHeightMaps = 0;
    bool bFramesOnly = true;
    if (!pnWidth || !pnHeight || !ParseSpsFields(pData, nLength, &uWidthMbs, &uHeightMaps, &bFramesOnly))
        return false;
    // Beyond any picture size H.264 allows; also keeps the products in range.
    if (uWidthMbs >= 1024 || uHeightMaps >= 1024)
        return false;

    *pnWidth = int(uWidthMbs + 1) * 16;
    *pnHeight = int(uHeightMaps + 1) * 16;
    return true;
}

bool ReadSpsPictureSize(const unsigned char* pNal, int nLength, int* pnWidth, int* pnHeight)
{
    if (!pNal || nLength < 1)
        return false;
    // The size fields come early; a set with every scaling list and a long
    // VUI stays well below this.
    unsigned char aRbsp[4096];
    int nOut = 0;
    int nZeros = 0;
    for (int i = 0; i < nLength && nOut < int(sizeof(aRbsp)); ++i)
    {
        if (nZeros >= 2 && pNal[i] == 3)
        {
            nZeros = 0;
            continue;
        }
        nZeros = pNal[i] == 0 ? nZeros + 1 : 0;
        aRbsp[nOut++] = pNal[i];
    }
    uint32_t uWidthMbs = 0;
    uint32_t uHeightMaps = 0;
    bool bFramesOnly = true;
    if (!pnWidth || !pnHeight || !ParseSpsFields(aRbsp, nOut, &uWidthMbs, &uHeightMaps, &bFramesOnly))
        return false;
    // The size the decoder would make: field pairs doubled, absurd sizes
    // kept absurd (capped to stay in range) so that they are refused.
    const int64_t nWidth = std::min<int64_t>(int64_t(uWidthMbs) + 1, 65536) * 16;
    const int64_t nHeight = std::min<int64_t>(int64_t(uHeightMaps) + 1, 65536) * 16 * (bFramesOnly ? 1 : 2);
    *pnWidth = int(nWidth);
    *pnHeight = int(nHeight);
    return true;
}

bool IsPictureSizeAccepted(int nWidth, int nHeight)
{
    return nWidth > 0 && nHeight > 0 && nWidth <= kMaxPictureSide && nHeight <= kMaxPictureSide
        && int64_t(nWidth) * nHeight <= int64_t(kMaxPictureArea);
}
bool FindSpsPictureSize(const unsigned char* pUnit, int nLength, int* pnWidth, int* pnHeight)
{
    if (!pUnit || nLength <= 0 || !pnWidth || !pnHeight)
        return false;
    // A three-byte start code also ends every four-byte one.
    int nNal = -1;
    for (int i = 0; i + 2 < nLength; ++i)
    {
        if (pUnit[i] != 0 || pUnit[i + 1] != 0 || pUnit[i + 2] != 1)
            continue;
        if (nNal >= 0 && (pUnit[nNal] & 0x1F) == 7)
            return ReadSpsPictureSize(pUnit + nNal, i - nNal, pnWidth, pnHeight);
        nNal = i + 3;
        i += 2;
    }
    if (nNal >= 0 && nNal < nLength && (pUnit[nNal] & 0x1F) == 7)
        return ReadSpsPictureSize(pUnit + nNal, nLength - nNal, pnWidth, pnHeight);
    return false;
}
