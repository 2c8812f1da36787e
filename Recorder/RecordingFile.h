#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

struct AVIOContext;

// The file under the recording's muxer: written through our own I/O so that
// a failing disk is seen and data only ever land as whole packets; its room
// (file system limit, file size limit, free space) reserved ahead of the
// writes; synced to the disk now and then on a thread of its own; and made
// whole again after a crash (Repair).
//
// Not thread-safe: the encoder calls it under its write mutex. Only the sync
// thread runs beside it, and it touches nothing but the descriptor.
class RecordingFile
{
public:
    enum class Failure
    {
        None,
        NoRoom,      // disk full, quota, file size limit: the trailer still fits
        FileGone,    // the file or its folder was removed or moved
        WriteError,  // the system refused a write
    };

    // Creates (or empties) the file; IsOpen tells whether that worked.
    explicit RecordingFile(const std::string& strPath);
    ~RecordingFile();

    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    bool IsOpen() const { return m_pIo != nullptr; }
    AVIOContext* Io() const { return m_pIo; }
    const std::string& Path() const { return m_strPath; }

    // Writes what the muxer produced since the last commit (after avio_flush).
    bool Commit();
    // Room for nBytes more at the end (and for the trailer after them),
    // taken before the muxer is given a packet; false when it cannot be had.
    bool MakeRoom(int64_t nBytes) { return Reserve(std::max(m_nFileSize, m_nIoPos) + nBytes); }
    // One more packet in the file: the trailer's index grows.
    void CountPacket() { ++m_nPacketsWritten; }
    // From here on the trailer is written: it may use the room kept for it.
    void SetFinishing() { m_bFinishing = true; }
    // Whether the file is still the one at its path; looks now and then.
    void CheckStillThere();

    Failure GetFailure() const { return static_cast<Failure>(m_nFailure.load()); }
    void Fail(Failure eFailure);
    // A write failed part-way: the muxer counts a packet the file lacks, so
    // its trailer would index past the end. The file is cut back to its last
    // whole packet instead and made whole by Repair.
    bool IsTorn() const { return m_bTorn; }

    // Starts syncing the data to the disk every nIntervalMs.
    void StartSync(int nIntervalMs);
    int64_t SyncCount() const { return m_nSyncs; }
    // Bytes of the file that reached the disk at the last sync.
    int64_t SyncedBytes() const { return m_nSyncedBytes; }

    // Last commit, unused room given back, data and folder synced, closed.
    // True when everything written is on the disk (for a removed file: in
    // the open file the copy is made from), false after a torn write. A file removed while
    // written is saved again by a background job (never on this thread);
    // a torn one is repaired there.
    bool Finish();
    // For a recording that never started: closes and removes the file.
    void Abandon();

    // Largest file the file system of this type (statfs f_type) can hold,
    // -1 when it sets no limit of its own.
    static int64_t FileSystemLimit(int64_t nType);

    // An AVI whose last RIFF part has no size (never finished: the program
    // ended during the recording) or runs past the end of the file.
    static bool IsUnfinished(const std::string& strPath);
    // Whether another recording (of this or another process) writes it.
    static bool IsInUse(const std::string& strPath);
    // Copies the streams into a new AVI beside the file, with a full index,
    // and puts it in the file's place once that succeeded. pAbort stops it
    // early (the file is left as it was).
    static bool Repair(const std::string& strPath, std::string* pError,
                       const std::atomic<bool>* pAbort = nullptr);
    // Waits for the background jobs (saving removed files again, repairs
    // after a torn write).
    static void WaitForJobs();

    // The writes to the file go through this (pwrite by default); a test
    // puts a disk here that fails part-way. Null restores pwrite.
    using WriteFunction = ssize_t (*)(int nFile, const void* pData, size_t nBytes, off_t nOffset);
    static void SetWriteFunction(WriteFunction fnWrite);
    // The same for the syncs (fdatasync by default): a slow disk.
    using SyncFunction = int (*)(int nFile);
    static void SetSyncFunction(SyncFunction fnSync);

private:
    static int WriteCallback(void* pOpaque, uint8_t* pData, int nSize);
    static int ReadCallback(void* pOpaque, uint8_t* pData, int nSize);
    static int64_t SeekCallback(void* pOpaque, int64_t nOffset, int nWhence);
    // Room up to nEnd plus the trailer's reserve, taken from the disk ahead
    // of the write; false when it cannot be had.
    bool Reserve(int64_t nEnd);
    void StopSync();
    void CloseDescriptor();
    static void RunJob(std::function<void()> fnJob);

    std::string m_strPath;
    int m_nFile = -1;
    AVIOContext* m_pIo = nullptr;
    int64_t m_nIoPos = 0;          // where the muxer writes next
    int64_t m_nFileSize = 0;       // bytes written to the file
    std::vector<uint8_t> m_vPending;
    int64_t m_nPendingPos = 0;
    int64_t m_nPacketsWritten = 0;
    int64_t m_nLimit = INT64_MAX;  // the file system's own size limit
    int64_t m_nReserved = 0;       // the file's blocks reach this far
    bool m_bPreallocate = true;    // the file system reserves room ahead
    bool m_bFinishing = false;
    bool m_bTorn = false;
    int64_t m_nLastPathCheckMs = 0;
    std::atomic<int> m_nFailure{0};

    std::thread m_syncThread;
    std::mutex m_syncMutex;
    std::condition_variable m_syncWake;
    bool m_bSyncStop = false;
    std::atomic<int64_t> m_nSyncs{0};
    std::atomic<int64_t> m_nSyncedBytes{0};
    std::atomic<int64_t> m_nWrittenBytes{0};
};
