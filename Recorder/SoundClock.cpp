#include "Recorder/SoundClock.h"

#include <algorithm>
#include <cmath>

namespace
{
// The earliest arrivals of this much sound trace the capture line.
constexpr double kWindowSeconds = 1.0;
// The correction: the offset is taken back over about this many seconds,
// and what stays (the microphone's own rate) is learnt over about kLearn.
constexpr double kCorrectSeconds = 2.0;
constexpr double kLearnSeconds = 20.0;
// The ratio never leaves 1 by more than this: 1 % is about a sixth of a
// semitone, not heard in speech.
constexpr double kMaxAdjust = 0.01;
// Sound this far short for this long was lost (not merely late): silence
// takes its place at once instead of stretching for minutes.
constexpr double kLostSeconds = 0.2;
constexpr int64_t kLostForNs = 1000000000;
// Sound this far ahead of its capture time (only after a fill that was too
// long) is cut instead.
constexpr double kAheadSeconds = 0.5;
constexpr double kNsPerSecond = 1e9;
// Sound arriving this much faster than it is captured, over this stretch of
// arrivals, is a backlog coming in (a stalled thread catching up).
constexpr double kCatchUpPace = 1.25;
constexpr int64_t kPaceNs = 500000000;
constexpr int64_t kSettleNs = 200000000;
} // namespace

SoundClock::SoundClock(int nSampleRate) : m_nRate(nSampleRate > 0 ? nSampleRate : 48000) {}

void SoundClock::Observe(int64_t nArrivalNs, int64_t nFrames)
{
    if (nFrames <= 0)
        return;
    m_nObserved += nFrames;
    if (m_nFirstArrivalNs < 0)
        m_nFirstArrivalNs = nArrivalNs;
    m_nNewestArrivalNs = std::max(m_nNewestArrivalNs, nArrivalNs);
    const double dOffset = nArrivalNs / kNsPerSecond - static_cast<double>(m_nObserved) / m_nRate;
    // Keeps the window's minimum at its front.
    while (!m_window.empty() && m_window.back().dOffset >= dOffset)
        m_window.pop_back();
    m_window.push_back({m_nObserved, nArrivalNs, dOffset});
    // The last second of sound, and of arrivals: after a long silence of
    // the microphone what came before no longer tells the line.
    const int64_t nOldest = m_nObserved - static_cast<int64_t>(kWindowSeconds * m_nRate);
    const int64_t nOldestNs = m_nNewestArrivalNs - static_cast<int64_t>(kWindowSeconds * kNsPerSecond);
    while (m_window.size() > 1 && (m_window.front().nEndFrame < nOldest || m_window.front().nArrivalNs < nOldestNs))
        m_window.pop_front();
    // After a pause the pace is unknown until it has been seen for a while.
    if (!m_pace.empty() && nArrivalNs - m_pace.back().nArrivalNs > kPaceNs)
        m_nGapEndNs = nArrivalNs;
    m_pace.push_back({nArrivalNs, m_nObserved});
    while (m_pace.size() > 1 && m_pace.front().nArrivalNs < m_nNewestArrivalNs - kPaceNs)
        m_pace.pop_front();
}

bool SoundClock::IsCatchingUp() const
{
    if (m_nGapEndNs >= 0 && m_nNewestArrivalNs - m_nGapEndNs < kPaceNs)
        return true;
    if (m_pace.size() < 2)
        return false;
    const double dFrames = static_cast<double>(m_pace.back().nObserved - m_pace.front().nObserved);
    return dFrames > kCatchUpPace * m_nRate * (kPaceNs / kNsPerSecond);
}

bool SoundClock::IsSettled() const
{
    return m_bStarted || (m_nFirstArrivalNs >= 0 && m_nNewestArrivalNs - m_nFirstArrivalNs >= kSettleNs);
}

double SoundClock::LatencyLine() const
{
    return m_window.empty() ? 0.0 : m_window.front().dOffset;
}

SoundClock::Placement SoundClock::Place(int64_t nFrames, int64_t nOutputPosition, int64_t nArrivalNs, bool bLast)
{
    Placement placement;
    if (nFrames <= 0)
        return placement;
    // When the buffer's first sample was captured (never later than its
    // own arrival allows), and where it would land.
    const double dSeconds = static_cast<double>(nFrames) / m_nRate;
    const double dCapture = std::min(static_cast<double>(m_nPlaced) / m_nRate + LatencyLine(),
                                     nArrivalNs / kNsPerSecond - dSeconds);
    const double dLands = static_cast<double>(nOutputPosition) / m_nRate;
    const double dOffset = dLands - dCapture;
    m_nPlaced += nFrames;

    if (!m_bStarted)
    {
        // The first sound goes where it was captured: sound captured before
        // the file's sound begins (buffered before the recording) is left
        // out, and sound that begins later comes after silence.
        if (dCapture + dSeconds <= dLands)
        {
            placement.nSkip = nFrames;
            placement.dRatio = m_dRatio;
            return placement;
        }
        m_bStarted = true;
        if (dOffset < 0)
            placement.nFill = std::llround(-dOffset * m_nRate);
        else
            m_nSkipPending = std::llround(dOffset * m_nRate);
    }
    else
    {
        // While a backlog comes in, the line of capture times is not known
        // (the buffers that would show it have not arrived yet): the sound
        // only looks short. Nothing is filled and the ratio is held until
        // the arrivals keep pace again.
        const bool bCatchingUp = IsCatchingUp();
        if (!bCatchingUp)
        {
            m_dLastOffset = dOffset;
            m_dLargestOffset = std::max(m_dLargestOffset, std::fabs(dOffset));
        }
        if (dOffset < -kLostSeconds && bCatchingUp && !bLast)
        {
            m_nShortSinceNs = -1;
        }
        else if (dOffset < -kLostSeconds)
        {
            // Short of sound for a while even by the freshest buffers, which
            // arrive at the pace they are captured: it was lost on the way
            // (without a word from the driver).
            if (m_nShortSinceNs < 0)
                m_nShortSinceNs = m_nNewestArrivalNs;
            if (bLast || m_nNewestArrivalNs - m_nShortSinceNs >= kLostForNs)
            {
                placement.nFill = std::llround(-dOffset * m_nRate);
                m_nFilled += placement.nFill;
                m_nShortSinceNs = -1;
            }
        }
        else
        {
            m_nShortSinceNs = -1;
        }
        if (dOffset > kAheadSeconds)
        {
            m_nSkipPending = std::llround(dOffset * m_nRate);
            m_nCut += m_nSkipPending;
        }
        else if (placement.nFill == 0 && !bCatchingUp)
        {
            // Gently: the ratio follows the offset and learns the rate.
            m_dIntegral = std::clamp(m_dIntegral + dOffset * dSeconds / (kCorrectSeconds * kLearnSeconds),
                                     -kMaxAdjust, kMaxAdjust);
            m_dRatio = std::clamp(1.0 - dOffset / kCorrectSeconds - m_dIntegral, 1.0 - kMaxAdjust, 1.0 + kMaxAdjust);
        }
    }
    placement.nSkip = std::min(m_nSkipPending, nFrames);
    m_nSkipPending -= placement.nSkip;
    placement.dRatio = m_dRatio;
    return placement;
}
