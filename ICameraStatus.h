#pragma once

#include <cstdint>

// What a camera tells about its picture beside ICamera, whose operations are
// fixed. The video view reads it to tell a live picture from a stale one:
// a sequence that stops moving means no new picture, IsOpened() false means
// the source is gone (unplugged, connection lost).
//
// A camera offers it by deriving from both interfaces; the view finds it with
// dynamic_cast. Called from the GUI thread only, like ICamera.
class ICameraStatus
{
public:
    // Moves on by at least one with every new picture the camera publishes;
    // 0 before the first.
    virtual uint64_t GetFrameSequence() = 0;

protected:
    ~ICameraStatus() = default;
};
