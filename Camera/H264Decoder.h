#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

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

// The picture size a sequence parameter set makes the decoder allocate for:
// emulation-prevention bytes (00 00 03) removed first, field-coded heights
// doubled, and sizes beyond what ParseSpsSize takes given as they are
// (up to 1048576 a side), so that they can be refused.
bool ReadSpsPictureSize(const unsigned char* pNal, int nLength, int* pnWidth, int* pnHeight);

// The largest picture taken from a stream. Phone encoders stop at H.264
// level 5.1/5.2, whose largest picture is 36864 macroblocks (4096 x 2304):
// 4K UHD and DCI, landscape or portrait. Above it a stream is refused before
// anything is allocated for it; a forged parameter set could otherwise ask
// for gigabytes (16000 x 16000 is 1 GB per BGRA picture alone).
constexpr int kMaxPictureSide = 4096;
constexpr int kMaxPictureArea = 4096 * 2304;
bool IsPictureSizeAccepted(int nWidth, int nHeight);

// The picture size of the first sequence parameter set anywhere in a
// byte-stream unit (three- or four-byte start codes; after a delimiter, an
// SEI or anything else). False when the unit holds none, or only a broken one.
bool FindSpsPictureSize(const unsigned char* pUnit, int nLength, int* pnWidth, int* pnHeight);

// Decodes an H.264 byte stream into 32-bit BGRA pictures.
//
// Android encoders hand out one access unit per buffer, parameter sets in a
// buffer of their own; a sender may still split a picture's slices over
// units or put two pictures in one. Decode therefore cuts its input at
// picture boundaries (a slice with first_mb_in_slice 0, or a parameter set,
// SEI or delimiter after a slice) and hands each piece to FFmpeg at once; a
// picture is finished when its last macroblock is decoded, so a whole
// picture in one unit costs no waiting for the next unit.
//
// Only the picture that is going to be shown is converted to BGRA: the
// newest of an input, and, while a long input (a unit of many pictures) is
// being decoded, the first one since Open at once and then the newest one
// every kConvertEveryMs for the picture callback. Interrupt() ends a Decode
// in progress between two pictures.
class H264Decoder
{
public:
    // Called on the decoding thread from inside Decode when the first picture
    // since Open, or a picture of a long input, has been converted: the
    // frame buffer holds it.
    using PictureCallback = std::function<void(int nWidth, int nHeight)>;
    static constexpr int kConvertEveryMs = 250;

    H264Decoder();
    ~H264Decoder();

    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // bHardware: use a hardware decoding device; fails when the machine has
    // none that can be opened, and the caller then opens the software decoder.
    bool Open(bool bHardware);
    bool Close();

    // Returns the number of pictures produced. Afterwards the frame buffer
    // holds the newest of them in BGRA and *pnWidth / *pnHeight its size.
    int Decode(const unsigned char* pData, int nLength, int* pnWidth, int* pnHeight);

    // From any thread: a Decode in progress returns before its next picture,
    // and so does every later one until the next Open.
    void Interrupt() { m_bInterrupted = true; }
    bool IsInterrupted() const { return m_bInterrupted; }
    void SetPictureCallback(PictureCallback fnPicture) { m_fnPicture = std::move(fnPicture); }
    // Pictures converted to BGRA since Open.
    uint64_t GetConvertedCount() const { return m_uConverted; }
    // From any thread: pictures decoded since Open, converted or not.
    uint64_t GetDecodedCount() const { return m_uDecoded; }

    // True once the stream announced a picture above the size limit; nothing
    // more is decoded until the next Open. The size it announced:
    bool IsRefused() const { return m_bRefused; }
    int GetRefusedWidth() const { return m_nRefusedWidth; }
    int GetRefusedHeight() const { return m_nRefusedHeight; }

    int GetFrameSize() const { return m_nFrameSize; }
    const unsigned char* GetFrameData() const { return m_pFrameBuffer; }

    // From any thread: pictures converted from then on are converted straight
    // into the size they are shown at in this area (ShownPictureSize in
    // ICameraScaling.h; 0 x 0: their full size). Decode then reports that
    // size, and GetPictureWidth / GetPictureHeight the full one.
    void SetShownArea(int nWidth, int nHeight, bool bTurned);
    int GetPictureWidth() const { return m_nPictureWidth; }
    int GetPictureHeight() const { return m_nPictureHeight; }
    // The decoded picture the frame buffer was converted from (null before
    // the first); the caller may take a reference of it with av_frame_ref.
    const AVFrame* GetConvertedPicture() const { return m_pConvertedFrame; }

    // Scaler flags for converting a picture of nSrcWidth x nSrcHeight into
    // BGRA of nDstWidth x nDstHeight: area averaging when shrinking. FFmpeg's
    // vector converter for a picture kept at its size leaves the last
    // width % 8 pixels of every row unwritten when the rows are packed: such
    // widths take the exact path.
    static int ScalerFlags(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight);

    // True when Open(true) found a working hardware device.
    bool IsHardware() const { return m_pHwDevice != nullptr; }
    // Name of the hardware device type in use, or "software".
    const char* DecoderName() const;

private:
    int DecodePiece(const uint8_t* pData, int nLength, int* pnWidth, int* pnHeight);
    int DecodePacket(int* pnWidth, int* pnHeight);
    void Refuse(int nWidth, int nHeight);
    // Keeps pFrame's picture as the newest one, not yet converted.
    void KeepNewest(AVFrame* pFrame);
    // Converts the newest picture kept; false when there is none.
    bool ConvertNewest(int* pnWidth, int* pnHeight);
    int ConvertFrame(AVFrame* pFrame, int* pnWidth, int* pnHeight);

    const AVCodec* m_pCodec;
    AVCodecContext* m_pCodecContext;
    AVCodecParserContext* m_pParser;
    AVPacket* m_pPacket;
    AVFrame* m_pDecodedFrame;
    AVFrame* m_pTransferFrame;   // hardware pictures copied to memory
    AVFrame* m_pNewestFrame;     // newest picture, not converted yet
    AVFrame* m_pConvertedFrame;  // the picture in the frame buffer, as decoded
    bool m_bNewestPending;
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
    int m_nPictureWidth = 0;     // full size of the picture in the frame buffer
    int m_nPictureHeight = 0;
    // Area pictures are shown in: width, height and turned packed, so that
    // the three change together.
    std::atomic<uint64_t> m_uShownArea{0};
    bool m_bRefused;
    int m_nRefusedWidth;
    int m_nRefusedHeight;
    std::atomic<bool> m_bInterrupted{false};
    PictureCallback m_fnPicture;
    std::chrono::steady_clock::time_point m_lastConvert;
    uint64_t m_uConverted = 0;
    std::atomic<uint64_t> m_uDecoded{0};
};
