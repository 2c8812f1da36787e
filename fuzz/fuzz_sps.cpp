// Reads the picture size from arbitrary bytes taken as a sequence parameter
// set, raw and with emulation prevention removed, and checks what comes out.

#include "Camera/H264Decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 4096)
        return 0;
    // An exact copy: any read past its end shows up under ASan.
    const std::vector<unsigned char> bytes(pData, pData + nSize);
    const unsigned char* pBytes = bytes.empty() ? nullptr : bytes.data();
    const int nLength = static_cast<int>(bytes.size());

    int nWidth = -1;
    int nHeight = -1;
    if (ParseSpsSize(pBytes, nLength, &nWidth, &nHeight))
    {
        if (nWidth < 16 || nHeight < 16 || nWidth % 16 || nHeight % 16 || nWidth > 16384 || nHeight > 16384)
            __builtin_trap();
        if ((pBytes[0] & 0x1F) != 7)
            __builtin_trap();
        // Without emulation-prevention bytes both readers see the same bits.
        if (nLength >= 3 && std::memchr(pBytes, 3, size_t(nLength)) == nullptr)
        {
            int nWidth2 = -1;
            int nHeight2 = -1;
            if (!ReadSpsPictureSize(pBytes, nLength, &nWidth2, &nHeight2) || nWidth2 != nWidth || nHeight2 != nHeight)
                __builtin_trap();
        }
    }
    nWidth = -1;
    nHeight = -1;
    if (ReadSpsPictureSize(pBytes, nLength, &nWidth, &nHeight))
    {
        if (nWidth < 16 || nHeight < 16 || nWidth % 16 || nHeight % 16 || nWidth > 16384 || nHeight > 16384)
            __builtin_trap();
        (void)IsPictureSizeAccepted(nWidth, nHeight);
    }
    return 0;
}
