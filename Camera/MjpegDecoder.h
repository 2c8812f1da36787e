#pragma once

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;

// Decodes single Motion-JPEG pictures into 32-bit BGRA. Ready from
// construction, or never when no decoder could be opened.
class MjpegDecoder
{
public:
    MjpegDecoder();
    ~MjpegDecoder();

    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    bool IsReady() const { return m_bReady; }

    // Decodes one complete JPEG picture. On success *ppBuffer points at the
    // decoder's own output (valid until the next Decode) and *pnBufferSize is
    // its capacity, never less than width * height * 4; pnWidth and pnHeight,
    // when given, receive the picture size. On failure all outputs are cleared.
    bool Decode(const unsigned char* pData, int nLength, unsigned char** ppBuffer, int* pnBufferSize,
                int* pnWidth = nullptr, int* pnHeight = nullptr);

private:
    bool OpenDecoder();
    void ReleaseDecoder();

    bool m_bReady;
    AVCodecContext* m_pCodecContext;
    AVPacket* m_pPacket;
    AVFrame* m_pDecodedFrame;
    SwsContext* m_pSwsContext;
    int m_nScalerWidth;
    int m_nScalerHeight;
    int m_nScalerFormat;
    unsigned char* m_pInput;
    unsigned int m_uInputCapacity;
    unsigned char* m_pOutput;
    int m_nOutputCapacity;
};
