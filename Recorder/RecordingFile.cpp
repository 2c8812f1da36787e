#include "Recorder/RecordingFile.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <list>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace
{
constexpr int kIoBufferSize = 64 * 1024;
// Kept free for the trailer: the index (16 bytes a packet in each of the
// two indexes, counted apart) and the headers.
constexpr int64_t kReserveBytes = 256 * 1024;
constexpr int64_t kIndexBytesPerPacket = 32;
// Room is taken from the disk this far ahead of the writes.
constexpr int64_t kReserveAhead = 4 * 1024 * 1024;
constexpr int64_t kPathCheckMs = 500;
// FAT's file size field holds 32 bits.
constexpr int64_t kFatLimit = 0xFFFFFFFFLL;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t ProcessFileLimit()
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<int64_t>(limit.rlim_cur);
    return INT64_MAX;
}

uint32_t ReadLe32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Past the file size limit a write fails with EFBIG instead of the process
// being killed: a recording ends cleanly, a repair gives up.
void IgnoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

// FFmpeg stops reading or writing as soon as this turns true (also while it
// opens and probes a file, which can take minutes on a large damaged one).
int Interrupted(void* pOpaque)
{
    const std::atomic<bool>* pAbort = static_cast<const std::atomic<bool>*>(pOpaque);
    return pAbort && pAbort->load() ? 1 : 0;
}

bool SyncFolderOf(const std::string& strPath)
{
    const std::string strFolder = std::filesystem::path(strPath).parent_path().string();
    const int nFolder = ::open(strFolder.empty() ? "." : strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFolder < 0)
        return false;
    const bool bOk = ::fsync(nFolder) == 0;
    ::close(nFolder);
    return bOk;
}

std::atomic<RecordingFile::WriteFunction> g_fnWrite{&::pwrite};
std::atomic<RecordingFile::SyncFunction> g_fnSync{&::fdatasync};

// Background jobs that outlive the recording they came from.
std::mutex g_jobMutex;
std::list<std::thread> g_jobs;
} // namespace

RecordingFile::RecordingFile(const std::string& strPath) : m_strPath(strPath)
{
    IgnoreFileSizeSignal();
    // Always a local file, opened by us: a folder name from the settings
    // cannot pick another protocol, and every write is checked.
    if (!m_strPath.empty())
        m_nFile = ::open(m_strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_nFile < 0)
        return;
    // Marks the file as being written: a repair at another start leaves it.
    ::flock(m_nFile, LOCK_EX | LOCK_NB);
    struct statfs fs = {};
    if (::fstatfs(m_nFile, &fs) == 0)
    {
        const int64_t nLimit = FileSystemLimit(static_cast<int64_t>(fs.f_type));
        if (nLimit > 0)
            m_nLimit = nLimit;
    }
    uint8_t* pBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    m_pIo = pBuffer ? avio_alloc_context(pBuffer, kIoBufferSize, 1, this, &RecordingFile::ReadCallback,
                                         &RecordingFile::WriteCallback, &RecordingFile::SeekCallback)
                    : nullptr;
    if (!m_pIo)
    {
        av_free(pBuffer);
        ::close(m_nFile);
        m_nFile = -1;
        ::unlink(m_strPath.c_str());
    }
    m_nLastPathCheckMs = NowMs();
}

RecordingFile::~RecordingFile()
{
    StopSync();
    CloseDescriptor();
}

int64_t RecordingFile::FileSystemLimit(int64_t nType)
{
    return nType == MSDOS_SUPER_MAGIC ? kFatLimit : -1;
}

void RecordingFile::Fail(Failure eFailure)
{
    int nNone = static_cast<int>(Failure::None);
    if (m_nFailure.compare_exchange_strong(nNone, static_cast<int>(eFailure)))
        qWarning("Recording file %s: %s", m_strPath.c_str(),
                 eFailure == Failure::NoRoom     ? "no room left (disk full or file size limit)"
                 : eFailure == Failure::FileGone ? "the file or its folder is gone"
                                                 : "a write failed");
}

int RecordingFile::WriteCallback(void* pOpaque, uint8_t* pData, int nSize)
{
    RecordingFile* pThis = static_cast<RecordingFile*>(pOpaque);
    // Collected until the muxer has finished whole packets.
    if (!pThis->m_vPending.empty()
        && pThis->m_nPendingPos + static_cast<int64_t>(pThis->m_vPending.size()) != pThis->m_nIoPos)
        pThis->Commit();
    if (pThis->m_vPending.empty())
        pThis->m_nPendingPos = pThis->m_nIoPos;
    pThis->m_vPending.insert(pThis->m_vPending.end(), pData, pData + nSize);
    pThis->m_nIoPos += nSize;
    return nSize;
}

int RecordingFile::ReadCallback(void* pOpaque, uint8_t* pData, int nSize)
{
    RecordingFile* pThis = static_cast<RecordingFile*>(pOpaque);
    pThis->Commit();
    const ssize_t nRead = ::pread(pThis->m_nFile, pData, static_cast<size_t>(nSize), pThis->m_nIoPos);
    if (nRead < 0)
        return AVERROR(errno);
    if (nRead == 0)
        return AVERROR_EOF;
    pThis->m_nIoPos += nRead;
    return static_cast<int>(nRead);
}

int64_t RecordingFile::SeekCallback(void* pOpaque, int64_t nOffset, int nWhence)
{
    RecordingFile* pThis = static_cast<RecordingFile*>(pOpaque);
    const int64_t nSize =
        std::max(pThis->m_nFileSize, pThis->m_nPendingPos + static_cast<int64_t>(pThis->m_vPending.size()));
    switch (nWhence & ~AVSEEK_FORCE)
    {
    case AVSEEK_SIZE:
        return nSize;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        nOffset += pThis->m_nIoPos;
        break;
    case SEEK_END:
        nOffset += nSize;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (nOffset < 0)
        return AVERROR(EINVAL);
    pThis->m_nIoPos = nOffset;
    return nOffset;
}

bool RecordingFile::Reserve(int64_t nEnd)
{
    const int64_t nNeed = nEnd + kReserveBytes + kIndexBytesPerPacket * m_nPacketsWritten;
    const int64_t nLimit = std::min(m_nLimit, ProcessFileLimit());
    if (nNeed > nLimit)
        return false;
    if (nNeed <= m_nReserved)
        return true;
    if (m_bPreallocate)
    {
        // Blocks taken now cannot be taken by another program (or a quota)
        // later: the packets and the trailer are sure to fit.
        const int64_t nAhead = std::min(nNeed + kReserveAhead, nLimit);
        if (::fallocate(m_nFile, FALLOC_FL_KEEP_SIZE, 0, nAhead) == 0)
        {
            m_nReserved = nAhead;
            return true;
        }
        if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        {
            if (::fallocate(m_nFile, FALLOC_FL_KEEP_SIZE, 0, nNeed) == 0)
            {
                m_nReserved = nNeed;
                return true;
            }
            return false;
        }
        m_bPreallocate = false;
    }
    // No reservation on this file system: what is free now.
    struct statvfs disk = {};
    if (::fstatvfs(m_nFile, &disk) != 0)
        return true;
    const int64_t nFree = static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize);
    return nFree >= nNeed - m_nFileSize;
}

bool RecordingFile::Commit()
{
    if (m_vPending.empty() || m_nFile < 0)
        return true;
    const int64_t nEnd = m_nPendingPos + static_cast<int64_t>(m_vPending.size());
    // Normally the room was taken before the packet went to the muxer; this
    // catches what the muxer adds of its own (headers, index parts).
    if (nEnd > m_nFileSize && !m_bFinishing && !Reserve(nEnd))
        Fail(Failure::NoRoom);
    const int64_t nSizeBefore = m_nFileSize;
    const uint8_t* pData = m_vPending.data();
    size_t nLeft = m_vPending.size();
    int64_t nPos = m_nPendingPos;
    while (nLeft > 0)
    {
        const ssize_t nWritten = g_fnWrite.load()(m_nFile, pData, nLeft, nPos);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
        {
            const int nError = nWritten < 0 ? errno : ENOSPC;
            Fail(nError == ENOSPC || nError == EFBIG || nError == EDQUOT ? Failure::NoRoom : Failure::WriteError);
            // Never half a packet at the end: back to the last whole one.
            if (m_nPendingPos >= nSizeBefore || nPos > nSizeBefore)
            {
                if (::ftruncate(m_nFile, nSizeBefore) == 0)
                    m_nFileSize = nSizeBefore;
            }
            m_bTorn = true;
            m_vPending.clear();
            return false;
        }
        pData += nWritten;
        nLeft -= static_cast<size_t>(nWritten);
        nPos += nWritten;
    }
    m_nFileSize = std::max(m_nFileSize, nEnd);
    m_nWrittenBytes = m_nFileSize;
    m_vPending.clear();
    return true;
}

void RecordingFile::CheckStillThere()
{
    const int64_t nNow = NowMs();
    if (nNow - m_nLastPathCheckMs < kPathCheckMs || m_nFile < 0)
        return;
    m_nLastPathCheckMs = nNow;
    struct stat atPath = {};
    struct stat ours = {};
    if (::fstat(m_nFile, &ours) != 0)
        return;
    if (::stat(m_strPath.c_str(), &atPath) != 0 || atPath.st_ino != ours.st_ino || atPath.st_dev != ours.st_dev)
        Fail(Failure::FileGone);
}

void RecordingFile::StartSync(int nIntervalMs)
{
    if (m_nFile < 0 || m_syncThread.joinable())
        return;
    m_bSyncStop = false;
    const int nFile = m_nFile;
    m_syncThread = std::thread([this, nFile, nIntervalMs] {
        std::unique_lock<std::mutex> lock(m_syncMutex);
        while (!m_syncWake.wait_for(lock, std::chrono::milliseconds(nIntervalMs), [this] { return m_bSyncStop; }))
        {
            lock.unlock();
            const int64_t nBytes = m_nWrittenBytes;
            if (g_fnSync.load()(nFile) == 0)
            {
                m_nSyncedBytes = nBytes;
                ++m_nSyncs;
            }
            lock.lock();
        }
    });
}

void RecordingFile::StopSync()
{
    if (!m_syncThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_syncMutex);
        m_bSyncStop = true;
    }
    m_syncWake.notify_all();
    m_syncThread.join();
}

void RecordingFile::CloseDescriptor()
{
    if (m_pIo)
    {
        av_freep(&m_pIo->buffer);
        avio_context_free(&m_pIo);
    }
    if (m_nFile >= 0)
    {
        ::close(m_nFile);
        m_nFile = -1;
    }
}

void RecordingFile::RunJob(std::function<void()> fnJob)
{
    std::lock_guard<std::mutex> lock(g_jobMutex);
    g_jobs.emplace_back(std::move(fnJob));
}

void RecordingFile::SetWriteFunction(WriteFunction fnWrite)
{
    g_fnWrite = fnWrite ? fnWrite : &::pwrite;
}

void RecordingFile::SetSyncFunction(SyncFunction fnSync)
{
    g_fnSync = fnSync ? fnSync : &::fdatasync;
}

void RecordingFile::WaitForJobs()
{
    std::list<std::thread> jobs;
    {
        std::lock_guard<std::mutex> lock(g_jobMutex);
        jobs.swap(g_jobs);
    }
    for (std::thread& job : jobs)
        job.join();
}

bool RecordingFile::Finish()
{
    if (m_nFile < 0)
        return false;
    Commit();
    StopSync();
    // The room taken ahead goes back to the disk.
    if (m_nReserved > m_nFileSize && ::ftruncate(m_nFile, m_nFileSize + 1) == 0)
        (void)::ftruncate(m_nFile, m_nFileSize);
    bool bSynced = g_fnSync.load()(m_nFile) == 0;
    if (bSynced)
    {
        m_nSyncedBytes = m_nFileSize;
        ++m_nSyncs;
    }
    struct stat ours = {};
    const bool bRemoved = GetFailure() == Failure::FileGone && ::fstat(m_nFile, &ours) == 0 && ours.st_nlink == 0;
    if (bRemoved)
    {
        // Removed with its folder while written: the open file still holds
        // the recording. It is copied back to its path in the background,
        // holding its own descriptor, so nothing here waits for gigabytes
        // and a failing copy leaves what it managed.
        const int nOriginal = ::dup(m_nFile);
        const std::string strPath = m_strPath;
        const int64_t nSize = m_nFileSize;
        if (nOriginal >= 0)
            RunJob([nOriginal, strPath, nSize] {
                std::error_code error;
                std::filesystem::path path(strPath);
                std::filesystem::create_directories(path.parent_path(), error);
                int nCopy = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                // The folder cannot be made again: the nearest folder that
                // is still there takes the copy.
                for (std::filesystem::path folder = path.parent_path().parent_path(); nCopy < 0 && !folder.empty();
                     folder = folder.parent_path())
                {
                    if (std::filesystem::is_directory(folder, error))
                    {
                        path = folder / std::filesystem::path(strPath).filename();
                        nCopy = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    }
                    if (folder == folder.parent_path())
                        break;
                }
                if (nCopy < 0)
                {
                    qWarning("Recording file %s was removed while recording and cannot be saved again",
                             strPath.c_str());
                    ::close(nOriginal);
                    return;
                }
                off_t nIn = 0;
                bool bOk = true;
                while (nIn < nSize)
                {
                    const ssize_t nCopied = ::sendfile(nCopy, nOriginal, &nIn, static_cast<size_t>(nSize - nIn));
                    if (nCopied <= 0)
                    {
                        bOk = false;
                        break;
                    }
                }
                bOk = ::fsync(nCopy) == 0 && bOk;
                ::close(nCopy);
                ::close(nOriginal);
                SyncFolderOf(path.string());
                // A copy cut short is kept: it is an unfinished recording,
                // made whole at the next start.
                if (bOk)
                    qWarning("Recording file %s was removed while recording; what was recorded is saved at %s",
                             strPath.c_str(), path.c_str());
                else
                    qWarning("Recording file %s was removed while recording; only its first %lld bytes could be "
                             "saved at %s",
                             strPath.c_str(), static_cast<long long>(nIn), path.c_str());
            });
    }
    else
    {
        bSynced = SyncFolderOf(m_strPath) && bSynced;
    }
    const bool bTorn = m_bTorn;
    const std::string strPath = m_strPath;
    CloseDescriptor();
    if (bTorn && !bRemoved)
        RunJob([strPath] {
            std::string strError;
            if (!Repair(strPath, &strError))
                qWarning("Recording file %s could not be made whole: %s", strPath.c_str(), strError.c_str());
        });
    // A removed file's data are on the disk (in the open file) and copied
    // back by the job; a torn file is whole only once the repair has run.
    return bSynced && !bTorn;
}

void RecordingFile::Abandon()
{
    StopSync();
    const bool bCreated = m_nFile >= 0;
    CloseDescriptor();
    if (bCreated)
        ::unlink(m_strPath.c_str());
}

bool RecordingFile::IsUnfinished(const std::string& strPath)
{
    // Never waits: a pipe or device put there under an .avi name is no file.
    const int nFile = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (nFile < 0)
        return false;
    struct stat info = {};
    bool bUnfinished = false;
    if (::fstat(nFile, &info) == 0 && S_ISREG(info.st_mode))
    {
        const int64_t nSize = info.st_size;
        int64_t nPos = 0;
        while (nPos < nSize)
        {
            unsigned char header[12] = {};
            if (::pread(nFile, header, sizeof header, nPos) != static_cast<ssize_t>(sizeof header)
                || std::memcmp(header, "RIFF", 4) != 0
                || std::memcmp(header + 8, nPos == 0 ? "AVI " : "AVIX", 4) != 0)
            {
                // Not an AVI at all, or its part cut inside the header.
                bUnfinished = nPos > 0;
                break;
            }
            const uint32_t uSize = ReadLe32(header + 4);
            const int64_t nNext = nPos + 8 + uSize + (uSize & 1);
            // A part is given its size when it is closed.
            if (uSize == 0xFFFFFFFFu || uSize == 0 || nNext > nSize)
            {
                bUnfinished = true;
                break;
            }
            nPos = nNext;
        }
    }
    ::close(nFile);
    return bUnfinished;
}

bool RecordingFile::IsInUse(const std::string& strPath)
{
    const int nFile = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (nFile < 0)
        return false;
    const bool bInUse = ::flock(nFile, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(nFile);
    return bInUse;
}

bool RecordingFile::Repair(const std::string& strPath, std::string* pError, const std::atomic<bool>* pAbort)
{
    auto fail = [pError](const std::string& strWhy) {
        if (pError)
            *pError = strWhy;
        return false;
    };
    if (IsInUse(strPath))
        return fail("the file is being recorded");
    const std::string strTemp = strPath + ".repair";
    IgnoreFileSizeSignal();
    // The copy is about as large as the file: beyond the file size limit it
    // cannot be made (and needs not be tried).
    struct stat original = {};
    if (::stat(strPath.c_str(), &original) != 0 || !S_ISREG(original.st_mode))
        return fail("not a file");
    if (static_cast<int64_t>(original.st_size) >= ProcessFileLimit())
        return fail("larger than the file size limit");
    const AVIOInterruptCB interrupt = {&Interrupted, const_cast<std::atomic<bool>*>(pAbort)};
    AVFormatContext* pInput = avformat_alloc_context();
    if (!pInput)
        return fail("out of memory");
    pInput->interrupt_callback = interrupt;
    // "file:": a folder name never picks another of FFmpeg's protocols.
    if (avformat_open_input(&pInput, ("file:" + strPath).c_str(), av_find_input_format("avi"), nullptr) < 0)
        return fail(pAbort && pAbort->load() ? "stopped" : "not readable as AVI");
    AVFormatContext* pOutput = nullptr;
    bool bOk = avformat_find_stream_info(pInput, nullptr) >= 0 && pInput->nb_streams > 0
               && avformat_alloc_output_context2(&pOutput, nullptr, "avi", strTemp.c_str()) >= 0;
    std::string strWhy = bOk ? "" : "no streams";
    for (unsigned i = 0; bOk && i < pInput->nb_streams; ++i)
    {
        AVStream* pIn = pInput->streams[i];
        AVStream* pOut = avformat_new_stream(pOutput, nullptr);
        bOk = pOut && avcodec_parameters_copy(pOut->codecpar, pIn->codecpar) >= 0;
        if (bOk)
        {
            pOut->codecpar->codec_tag = 0;
            // The AVI header's block size read back would make the muxer
            // count the sound in bytes; as recorded, it counts frames.
            if (pOut->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && pOut->codecpar->codec_id == AV_CODEC_ID_AAC)
            {
                pOut->codecpar->block_align = 0;
                if (pOut->codecpar->frame_size <= 0)
                    pOut->codecpar->frame_size = 1024;
            }
            pOut->time_base = pIn->time_base;
            pOut->avg_frame_rate = pIn->avg_frame_rate;
            pOut->r_frame_rate = pIn->r_frame_rate;
            pOut->id = pIn->id;
        }
    }
    if (bOk)
    {
        // As the recording itself: the sound's priming stays before zero.
        pOutput->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        av_dict_copy(&pOutput->metadata, pInput->metadata, 0);
        pOutput->interrupt_callback = interrupt;
        bOk = avio_open2(&pOutput->pb, ("file:" + strTemp).c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr) >= 0;
        strWhy = bOk ? "" : "cannot create " + strTemp;
    }
    bool bHeader = false;
    if (bOk)
    {
        bHeader = avformat_write_header(pOutput, nullptr) >= 0;
        bOk = bHeader;
        strWhy = bOk ? "" : "cannot write the header";
    }
    int64_t nPackets = 0;
    AVPacket* pPacket = av_packet_alloc();
    while (bOk && pPacket)
    {
        if (pAbort && pAbort->load())
        {
            bOk = false;
            strWhy = "stopped";
            break;
        }
        const int nRead = av_read_frame(pInput, pPacket);
        if (nRead < 0)
            break;  // the end, or the first damaged part: what came before is kept
        // The packet the end of the file cuts through (a power cut, a write
        // that failed part-way) holds only part of its data: left out.
        if (pPacket->flags & AV_PKT_FLAG_CORRUPT)
        {
            av_packet_unref(pPacket);
            continue;
        }
        const AVStream* pIn = pInput->streams[pPacket->stream_index];
        AVStream* pOut = pOutput->streams[pPacket->stream_index];
        av_packet_rescale_ts(pPacket, pIn->time_base, pOut->time_base);
        pPacket->pos = -1;
        // A packet the muxer refuses (out of order) is left out; a write
        // error ends the repair.
        const int nWritten = av_write_frame(pOutput, pPacket);
        av_packet_unref(pPacket);
        if (nWritten >= 0)
            ++nPackets;
        else if (pOutput->pb->error < 0)
        {
            bOk = false;
            strWhy = "cannot write " + strTemp;
        }
    }
    av_packet_free(&pPacket);
    if (bHeader)
    {
        if (av_write_trailer(pOutput) < 0 && bOk)
        {
            bOk = false;
            strWhy = "cannot write the index";
        }
    }
    if (pOutput)
    {
        avio_closep(&pOutput->pb);
        avformat_free_context(pOutput);
    }
    avformat_close_input(&pInput);
    if (bOk && nPackets == 0)
    {
        bOk = false;
        strWhy = "no packets";
    }
    if (bOk)
    {
        const int nTemp = ::open(strTemp.c_str(), O_RDONLY | O_CLOEXEC);
        bOk = nTemp >= 0 && ::fsync(nTemp) == 0;
        if (nTemp >= 0)
            ::close(nTemp);
        // The original is replaced only by a complete copy on the disk.
        bOk = bOk && ::rename(strTemp.c_str(), strPath.c_str()) == 0;
        strWhy = bOk ? "" : "cannot replace the file";
        SyncFolderOf(strPath);
    }
    if (!bOk)
    {
        ::unlink(strTemp.c_str());
        return fail(strWhy);
    }
    return true;
}
