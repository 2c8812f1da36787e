#pragma once

#include <cstdint>
#include <deque>

// Where the microphone's sound goes on the recording clock. Every microphone
// runs at its own rate, a little off the computer's; the sound is stretched
// or squeezed gently (a resampling ratio near 1) so that each sample lands in
// the file at the time it was captured. Silence is put in only for sound that
// was really lost, and sound that merely came late is never dropped.
//
// Capture times are estimated from arrival times: a buffer cannot arrive
// before it was captured, so the earliest arrivals, against the count of
// samples, trace the line of capture times (late buffers lie above it).
// Buffers are first observed (all that are queued, so that the freshest one,
// which arrives on time after a stall, is known), then placed in order.
//
// Used on one thread only.
class SoundClock
{
public:
    explicit SoundClock(int nSampleRate);

    // A buffer of nFrames that arrived at nArrivalNs on the recording clock.
    void Observe(int64_t nArrivalNs, int64_t nFrames);

    // Whether enough has been observed to place the first buffer: the start
    // of a stream often comes as a burst of sound buffered before it.
    bool IsSettled() const;

    struct Placement
    {
        int64_t nFill = 0;     // frames of silence before the buffer
        int64_t nSkip = 0;     // frames of the buffer's start left out
        double dRatio = 1.0;   // resampling ratio (output per input) from here
    };
    // The next observed buffer of nFrames, which arrived at nArrivalNs and
    // whose first sample would land at nOutputPosition (samples of the
    // file's sound timeline). bLast: no more sound will come (the recording
    // stops), so sound still short of its time cannot turn out late:
    // silence goes in at once.
    Placement Place(int64_t nFrames, int64_t nOutputPosition, int64_t nArrivalNs, bool bLast = false);

    // Samples of silence put in and of sound left out (besides what came
    // before the recording's start), and the largest distance seen between
    // where sound landed and when it was captured.
    int64_t FilledSamples() const { return m_nFilled; }
    int64_t CutSamples() const { return m_nCut; }
    double LargestOffsetMs() const { return m_dLargestOffset * 1000.0; }
    // The current estimate of capture minus placement, seconds.
    double Offset() const { return m_dLastOffset; }
    double Ratio() const { return m_dRatio; }

private:
    double LatencyLine() const;
    // Whether buffers arrive faster than sound is captured: a backlog (after
    // a stall) is still coming in, so sound that looks short is only late.
    bool IsCatchingUp() const;

    int m_nRate;
    int64_t m_nObserved = 0;   // frames observed
    int64_t m_nPlaced = 0;     // frames placed
    int64_t m_nNewestArrivalNs = 0;
    int64_t m_nFirstArrivalNs = -1;
    struct Point
    {
        int64_t nEndFrame;
        int64_t nArrivalNs;
        double dOffset;        // arrival minus the sample count, seconds
    };
    std::deque<Point> m_window;
    struct Arrival
    {
        int64_t nArrivalNs;
        int64_t nObserved;     // frames observed up to this buffer
    };
    std::deque<Arrival> m_pace;  // arrivals of the last moment
    int64_t m_nGapEndNs = -1;    // first arrival after a pause in arrivals
    bool m_bStarted = false;
    int64_t m_nSkipPending = 0;
    double m_dIntegral = 0;
    double m_dRatio = 1.0;
    // Since when (newest arrival) the sound seems to lack a stretch.
    int64_t m_nShortSinceNs = -1;
    int64_t m_nFilled = 0;
    int64_t m_nCut = 0;
    double m_dLargestOffset = 0;
    double m_dLastOffset = 0;
};
