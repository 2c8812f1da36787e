#pragma once

class QString;

// Plays a short sound file without waiting for it (the photo's shutter
// sound). The object lives for the whole run; it is never deleted by callers.
class IShutterSound
{
public:
    // Starts the sound and returns at once. False when the file is not there
    // or no player could be started.
    virtual bool Play(const QString& strFile) = 0;

protected:
    ~IShutterSound() = default;
};

// The system's player: PulseAudio's paplay, else ALSA's aplay, started as a
// detached process (no shell), so a missing sound server costs nothing.
IShutterSound* SystemShutterSound();
