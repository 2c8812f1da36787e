#pragma once

#include "Recorder/RecordingFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AVAudioFifo;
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
// construction. Pictures and sound are encoded on their callers' threads (the
// recording thread and the writer's sound thread); the packets of both meet
// in the output under the write mutex. The file itself (its I/O, room, syncs
// and repair) is a RecordingFile.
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
    // nFrames frames of interleaved 16-bit sound, any number of them; they
    // pass the resampler (see SetSoundCompensation) and are encoded in whole
    // encoder frames. False when refused.
    bool EncodeSound(const unsigned char* pData, int nFrames);
    // nFrames encoder frames of silence.
    void EncodeSilence(int nFrames);
    // nSamples frames of silence.
    void EncodeSilenceSamples(int64_t nSamples);
    // Output samples per input sample from now on, near 1: the sound is
    // stretched or squeezed a little to follow the recording clock.
    void SetSoundCompensation(double dRatio);
    // Where the next sound sample lands, in samples of the sound stream:
    // encoded, queued for the encoder and inside the resampler.
    int64_t SoundPosition() const;
    int AudioFrameSamples() const;
    // Samples the sound encoder puts before the first captured one.
    int AudioPriming() const;
    int SampleRate() const;

    // Why the file stopped taking data; once set, media packets are no
    // longer written and only Close may finish the file.
    using WriteFailure = RecordingFile::Failure;
    WriteFailure Failure() const;

    // Syncs the file to the disk every nIntervalMs on a thread of its own.
    void StartSync(int nIntervalMs);
    int64_t SyncCount() const;

    // Drains both encoders, writes the trailer, syncs and closes the file.
    // Neither encode call may run during or after it.
    void Close();
    // Whether Close got everything onto the disk.
    bool IsSynced() const { return m_bSynced; }

    int AudioFrameBytes() const { return m_nAudioFrameBytes; }
    std::string AudioEncoderName() const;
    std::string VideoEncoderName() const;
    int64_t PictureCount() const { return m_nPictureCount; }
    int64_t SampleCount() const { return m_nSampleCount; }

private:
    void SendAndWrite(AVCodecContext* pContext, AVStream* pStream, AVFrame* pFrame, AVPacket* pPacket);
    bool ConvertSound(const uint8_t** pInput, int nFrames);
    // Whole encoder frames from the queue (and at the end what is left).
    void EncodeQueuedSound(bool bFinal);
    void CloseFile();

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
    SwrContext* m_pResampler = nullptr;    // 16-bit interleaved -> the encoder's sample format, compensating
    AVPacket* m_pAudioPacket = nullptr;
    int64_t m_nSampleCount = 0;

    int64_t m_nLastVideoPts = -1;
    bool m_bConverted = false;            // m_pVideoFrame holds a picture

    std::unique_ptr<RecordingFile> m_pFile;
    bool m_bSynced = false;
    AVAudioFifo* m_pSoundFifo = nullptr;  // converted sound waiting for a whole encoder frame
    int m_nChannels = 0;
    int m_nCompensation = 0;              // samples added per kCompensationDistance
    std::vector<short> m_vSilence;

    std::mutex m_writeMutex;
};
