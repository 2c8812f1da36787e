#pragma once

#include <cstddef>
#include <cstdint>

struct AVCodec;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
struct AVBufferRef;

// Reads the picture size from an H.264 sequence parameter set. pData starts at
// the one-byte NAL header (no start code). The size is in whole macroblocks:
// no cropping, fields not doubled (a 1080-line stream gives 1088). Never reads
// past nLength bytes; a set that ends early gives false.
bool ParseSpsSize(const unsigned char* pData, int nLength, int* pnWidth, int* pnHeight);

// Decodes an H.264 byte stream into 32-bit BGRA pictures. Every Decode call
// gets whole access units (as the video channel delivers them), so a picture
// is ready as soon as its own unit has been decoded.
class H264Decoder
{
public:
    H264Decoder();
    ~H264Decoder();

    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // bHardware: use a hardware decoding device; fails when the machine has
    // none that can be opened, and the caller then opens the software decoder.
    bool Open(bool bHardware);
    bool Close();

    // Returns the number of pictures produced. After each one the frame
    // buffer holds it in BGRA and *pnWidth / *pnHeight hold its size.
    int Decode(const unsigned char* pData, int nLength, int* pnWidth, int* pnHeight);

    int GetFrameSize() const { return m_nFrameSize; }
    const unsigned char* GetFrameData() const { return m_pFrameBuffer; }

    // True when Open(true) found a working hardware device.
    bool IsHardware() const { return m_pHwDevice != nullptr; }
    // Name of the hardware device type in use, or "software".
    const char* DecoderName() const;

private:
    int DecodePacket(int* pnWidth, int* pnHeight);
    int ConvertFrame(AVFrame* pFrame, int* pnWidth, int* pnHeight);

    const AVCodec* m_pCodec;
    AVCodecContext* m_pCodecContext;
    AVCodecParserContext* m_pParser;
    AVPacket* m_pPacket;
    AVFrame* m_pDecodedFrame;
    AVFrame* m_pTransferFrame;   // hardware pictures copied to memory
    SwsContext* m_pSwsContext;
    AVBufferRef* m_pHwDevice;
    int m_nHwPixelFormat;
    int m_nHwDeviceType;
    unsigned char* m_pInput;     // padded copy of the bytes being parsed
    unsigned int m_uInputCapacity;
    unsigned char* m_pFrameBuffer;
    int m_nFrameSize;
    int m_nWidth;                // size the frame buffer was made for
    int m_nHeight;
};
