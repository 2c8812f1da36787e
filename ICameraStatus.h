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
    // Moves on while the camera works toward pictures it has not published
    // yet: a unit of its stream taken for decoding, a picture decoded. A
    // camera busy with a long first unit on a loaded machine is so told from
    // a silent one. 0 for a camera that cannot tell.
    virtual uint64_t GetProgressSequence() { return 0; }

protected:
    ~ICameraStatus() = default;
};
