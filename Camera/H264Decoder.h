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

// ParseSpsSize on the set as the decoder reads it: emulation-prevention bytes
// (00 00 03) removed first. Like ParseSpsSize it gives half the height of a
// field-coded stream; the decoder checks the size it really makes as well.
bool ReadSpsPictureSize(const unsigned char* pNal, int nLength, int* pnWidth, int* pnHeight);

// The largest picture taken from a stream. Phone encoders stop at H.264
// level 5.1/5.2, whose largest picture is 36864 macroblocks (4096 x 2304):
// 4K UHD and DCI, landscape or portrait. Above it a stream is refused before
// anything is allocated for it; a forged parameter set could otherwise ask
// for gigabytes (16000 x 16000 is 1 GB per BGRA picture alone).
constexpr int kMaxPictureSide = 4096;
constexpr int kMaxPictureArea = 4096 * 2304;
bool IsPictureSizeAccepted(int nWidth, int nHeight);

// Decodes an H.264 byte stream into 32-bit BGRA pictures.
//
// Android encoders hand out one access unit per buffer, parameter sets in a
// buffer of their own; a sender may still split a picture's slices over
// units or put two pictures in one. Decode therefore cuts its input at
// picture boundaries (a slice with first_mb_in_slice 0, or a parameter set,
// SEI or delimiter after a slice) and hands each piece to FFmpeg at once; a
// picture is finished when its last macroblock is decoded, so a whole
// picture in one unit costs no waiting for the next unit.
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

    // True once the stream announced a picture above the size limit; nothing
    // more is decoded until the next Open. The size it announced:
    bool IsRefused() const { return m_bRefused; }
    int GetRefusedWidth() const { return m_nRefusedWidth; }
    int GetRefusedHeight() const { return m_nRefusedHeight; }

    int GetFrameSize() const { return m_nFrameSize; }
    const unsigned char* GetFrameData() const { return m_pFrameBuffer; }

    // True when Open(true) found a working hardware device.
    bool IsHardware() const { return m_pHwDevice != nullptr; }
    // Name of the hardware device type in use, or "software".
    const char* DecoderName() const;

private:
    int DecodePiece(const uint8_t* pData, int nLength, int* pnWidth, int* pnHeight);
    int DecodePacket(int* pnWidth, int* pnHeight);
    void Refuse(int nWidth, int nHeight);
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
    bool m_bRefused;
    int m_nRefusedWidth;
    int m_nRefusedHeight;
};
