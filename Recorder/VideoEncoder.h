#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

struct VideoEncoderParams
{
    std::string strProfile;  // "baseline", "main", "high", ...
    int nWidth = 0;
    int nHeight = 0;
    int nFrameRate = 0;
    int nThreadLimit = 0;
    int nBitRate = 0;        // kbit/s
};

struct AudioEncoderParams
{
    int nSampleRate = 0;
    int nChannels = 0;
    int nBitRate = 0;        // bit/s
};

// Turns the pictures and the microphone sound of one recording into one file:
// an H.264 video stream and an AAC audio stream in the container named at
// construction. Pictures and sound are encoded on their callers' threads; the
// packets of both meet in the output under the write mutex.
class VideoEncoder
{
public:
    // The sound arrives as interleaved signed 16-bit samples.
    static constexpr int kInputBytesPerSample = 2;

    VideoEncoder(const char* pFileName, const char* pFormat, const char* pVersion);
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // False when the output file could not be created.
    bool IsFileOpen() const;

    bool InitAudioEncoder(const AudioEncoderParams& params, const char* pEncoder);
    bool InitVideoEncoder(const VideoEncoderParams& params, const char* pEncoder);

    // Once, after both streams exist and before the first picture or sound.
    bool WriteHeader();

    // nWidth x nHeight pixels of 4 bytes: blue, green, red, ignored. Scaled
    // to the recording size; the time stamp is the picture's number.
    void EncodeVideo(const unsigned char* pPixels, int nWidth, int nHeight);
    // The same with the time stamp given, in pictures since the start. It
    // must grow; a gap shows the picture before it until this one (the
    // container marks the pictures between as repeats). False when refused.
    bool EncodeVideoAt(const unsigned char* pPixels, int nWidth, int nHeight, int64_t nPts);
    // The last converted picture once more, at nPts; no conversion needed.
    bool RepeatVideoAt(int64_t nPts);
    // Time stamp of the last picture, -1 before the first.
    int64_t LastVideoPts() const { return m_nLastVideoPts; }
    // Exactly one encoder frame of sound (AudioFrameBytes()), else dropped.
    void EncodeAudio(const unsigned char* pData, int nLength);
    // nFrames encoder frames of silence.
    void EncodeSilence(int nFrames);
    int AudioFrameSamples() const;
    // Samples the sound encoder puts before the first captured one.
    int AudioPriming() const;
    int SampleRate() const;

    // Why the file stopped taking data; once set, media packets are no
    // longer written and only Close may finish the file.
    enum class WriteFailure
    {
        None,
        NoRoom,      // disk full or file size limit: the trailer still fits
        FileGone,    // the file or its folder was removed or moved
        WriteError,  // the system refused a write
    };
    WriteFailure Failure() const { return static_cast<WriteFailure>(m_nFailure.load()); }

    // Drains both encoders, writes the trailer and closes the file. Neither
    // encode call may run during or after it.
    void Close();

    int AudioFrameBytes() const { return m_nAudioFrameBytes; }
    std::string AudioEncoderName() const;
    std::string VideoEncoderName() const;
    int64_t PictureCount() const { return m_nPictureCount; }
    int64_t SampleCount() const { return m_nSampleCount; }

private:
    void SendAndWrite(AVCodecContext* pContext, AVStream* pStream, AVFrame* pFrame, AVPacket* pPacket);
    void Fail(WriteFailure eFailure);
    void CloseFile();

    // The file under the muxer: written through our own I/O so that a
    // failing disk is seen, and always at whole packets (see Commit).
    static int WriteCallback(void* pOpaque, uint8_t* pData, int nSize);
    static int ReadCallback(void* pOpaque, uint8_t* pData, int nSize);
    static int64_t SeekCallback(void* pOpaque, int64_t nOffset, int nWhence);
    // Writes what the muxer produced since the last commit. Under the write
    // mutex (or before/after both feeding threads run).
    bool Commit();
    // Room left for the file (size limit, free disk) in bytes.
    int64_t RoomLeft() const;
    // Whether the file is still the one at its path; looked at now and then.
    void CheckFileStillThere();
    // The file was removed while written: a copy at its path, if possible.
    void RestoreRemovedFile();

    std::string m_strFileName;
    std::string m_strFormatName;
    AVFormatContext* m_pFormatContext = nullptr;
    bool m_bFileOpen = false;
    // Read by the encode calls of both feeding threads.
    std::atomic<bool> m_bHeaderWritten{false};
    std::atomic<bool> m_bClosed{false};

    AVStream* m_pVideoStream = nullptr;
    AVCodecContext* m_pVideoContext = nullptr;
    AVStream* m_pAudioStream = nullptr;
    AVCodecContext* m_pAudioContext = nullptr;

    VideoEncoderParams m_videoParams;
    SwsContext* m_pScaler = nullptr;       // kept while the input size stays the same
    AVFrame* m_pVideoFrame = nullptr;      // the converted YUV 4:2:0 picture
    AVPacket* m_pVideoPacket = nullptr;
    int64_t m_nPictureCount = 0;

    int m_nAudioFrameBytes = 0;
    std::vector<uint8_t> m_vAudioFrame;
    SwrContext* m_pResampler = nullptr;    // 16-bit interleaved -> the encoder's sample format
    AVPacket* m_pAudioPacket = nullptr;
    int64_t m_nSampleCount = 0;

    int64_t m_nLastVideoPts = -1;
    bool m_bConverted = false;            // m_pVideoFrame holds a picture

    int m_nFile = -1;
    struct AVIOContext* m_pIo = nullptr;
    int64_t m_nIoPos = 0;          // where the muxer writes next
    int64_t m_nFileSize = 0;       // bytes written to the file
    std::vector<uint8_t> m_vPending;
    int64_t m_nPendingPos = 0;
    int64_t m_nPacketsWritten = 0;
    bool m_bFinishing = false;     // the trailer may use the reserve
    int64_t m_nLastPathCheckMs = 0;
    std::atomic<int> m_nFailure{0};

    std::mutex m_writeMutex;
};
