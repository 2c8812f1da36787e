// pavilux-devicesim: plays the Android camera application's side of the
// command and video channels on loopback, so that the Android path can be
// tried and tested without a phone.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SpsRewrite.h"

namespace
{
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// Family word of the state frames. It opens a frame, and its complement closes it: a frame of this
// family ends with 0x8005FCC8. Answer reacts to this family only.
constexpr uint32_t kDeviceState = 0x7FFA0337;
constexpr uint32_t kCameraCommand = 0x7FFA0334;
constexpr uint32_t kUnknownFamily = 0x12345678;
// Upper bound for the length word of a received frame. A larger value makes ServeCommand drop the
// connection instead of collecting bytes for a frame that may never be complete.
constexpr uint32_t kMaxCommandFrame = 65536;

// The defaults quoted in this text are written out by hand and are not taken from Options, so a
// changed default has to be changed in both places.
const char* const kHelp = R"(Usage: pavilux-devicesim [options]

Plays an Android camera on 127.0.0.1: answers the command channel and streams
H.264 units on the video channel. Prints "command-port P", "video-port Q" and
"ready" on standard output once it listens. Runs until killed or --duration.

Options:
  --command-port P      port of the command channel (default 5000, 0 = any free port)
  --video-port P        port of the video channel (default 5544, 0 = any free port)
  --log FILE            write a line for every frame on the command port:
                          "recv <hex>"  a frame received (its whole bytes, lowercase hex)
                          "send <hex>"  a frame sent
                          "# <text>"    events (connections, units, misbehaviour)
  --state N             initial device state (default 1). Video is streamed only in
                        state 1; with 2 the stream waits until the program switches to 1.
  --timestamp N         initial device time stamp (default 1000)
  --timestamp-every MS  send a time stamp update (command 2, time stamp + 1) every MS ms
  --report STATE@MS     MS ms after a command connection opens, enter STATE and send a
                        state report (command 1); may be given several times
  --input FILE          stream the access units of an H.264 Annex-B file (looped)
                        instead of the test pattern
  --size WxH            test pattern size, even numbers (default 640x480)
  --fps N               units per second (default 25)
  --units N             units per video connection, then stay silent (default 0 = no limit)
  --duration S          exit after S seconds (default 0 = run until killed)

Misbehaviour:
  --byte-by-byte        write everything one byte at a time (both ports)
  --junk                before every answer send a frame of an unknown family
                        (0x12345678), a camera-command-family frame shaped like a state
                        report and a state report (state 0) whose last word is wrong
  --sps-size WxH        rewrite every sequence parameter set to announce a WxH picture
                        (multiples of 16, up to 65536) while the pictures stay as
                        encoded, as a broken or hostile phone could
  --oversize WHERE      WHERE = command: before the first answer send a state frame whose
                        length word is 4096, then pause 300 ms; WHERE = video: the first
                        unit's header says N = 0xFFFFFFF0
  --silent              never answer on the command port (frames are still logged)
  --close-command-after N  close the command connection after N received frames
  --stall-after N       after N units keep the video connection open but send nothing
  --first-picture-after MS  on each video connection send the first unit only MS ms
                        after the connection was made (a phone whose encoder starts slowly)
  --pictures-per-unit N put N pictures of a still test pattern in every unit (the first
                        unit: the key picture and N - 1 skipped pictures)
  --aud                 begin every unit with an access unit delimiter (00 00 00 01 09 F0)
  --cut-after N         after N units send a header and half of the next payload, then
                        close the video connection
  --help                this text

Command protocol: a state request (command 3) is answered with command 3 (time
stamp, state, no entries); a state switch (command 4) is answered with a
state report (command 1) entering the requested state. Client information,
camera commands, keep-alives and time stamp echoes are logged only.

Video: each unit is a 32-byte header (bytes 0-3 unit number, 4-7 time in ms,
16-19 payload length N, all little-endian, the rest 0), N bytes of H.264 in
Annex-B form with 00 00 00 01 start codes, and a 4-byte trailer (0). Each
video connection starts a new stream whose first unit begins with the
sequence parameter set.

Test pattern (BT.601, limited range), boundaries rounded down to even rows and
columns: rows 0 to 3/8 of the height: left half red (255,0,0), right half
green (0,255,0); rows 3/8 to 5/8: grey (128,128,128) with a black square, as
high as the band, moving to the right by width/64 per frame; rows 5/8 to the
bottom: left half blue (0,0,255), right half white (255,255,255).
)";

// Settings from the command line. main fills them before it starts the first thread and nothing
// writes them afterwards, so the connection threads read them without a lock. For the counts,
// limits and intervals that default to 0, zero means that the feature is off.
struct Options
{
    int nCommandPort = 5000;
    int nVideoPort = 5544;
    std::string strLog;
    uint32_t uState = 1;
    uint32_t uTimeStamp = 1000;
    int nTimeStampEveryMs = 0;
    std::vector<std::pair<uint32_t, int>> reports;  // state, ms
    std::string strInput;
    int nWidth = 640;
    int nHeight = 480;
    int nFps = 25;
    int nUnits = 0;
    int nDuration = 0;
    bool bByteByByte = false;
    bool bJunk = false;
    bool bOversizeCommand = false;
    bool bOversizeVideo = false;
    int nSpsWidth = 0;   // --sps-size: 0 leaves parameter sets as they are
    int nSpsHeight = 0;
    bool bSilent = false;
    int nCloseCommandAfter = 0;
    int nStallAfter = 0;
    int nCutAfter = 0;
    int nFirstPictureAfterMs = 0;
    int nPicturesPerUnit = 0;   // 0: one moving picture per unit
    bool bAud = false;
};

Options g_options;
// Device state shared by the connections. Command threads change it through a state switch or a
// timed report, and video threads read it before each unit, so it is atomic. It outlives a
// connection: a client that reconnects finds the state the last one left. Options::uState only
// gives the starting value.
std::atomic<uint32_t> g_uState{1};
// Shared like the state: with two command connections and --timestamp-every, both threads count up
// this same value.
std::atomic<uint32_t> g_uTimeStamp{1000};
std::mutex g_logMutex;
FILE* g_pLog = nullptr;
// Access units of the --input file. Filled before the listeners open and only read afterwards, so
// video threads need no lock. An empty list means that the pictures come from an encoder.
std::vector<Bytes> g_fileUnits;

// Writes one line in printf style, or does nothing without --log. The pointer can be tested
// outside the lock because main sets it before any thread exists.
void Log(const char* pFormat, ...)
{
    if (!g_pLog)
        return;
    // Held until the newline is written and flushed, so lines of different threads do not mix.
    std::lock_guard<std::mutex> lock(g_logMutex);
    va_list args;
    va_start(args, pFormat);
    std::vfprintf(g_pLog, pFormat, args);
    va_end(args);
    std::fputc('\n', g_pLog);
    // Flushing after each line lets another process follow the log while the simulator runs, and
    // keeps the lines written so far if it is killed.
    std::fflush(g_pLog);
}

// Logs a whole frame as lowercase hex, two digits per byte, high half first: the byte 0x3C becomes
// "3c".
void LogFrame(const char* pWhat, const unsigned char* p, size_t nSize)
{
    if (!g_pLog)
        return;
    std::string strHex;
    strHex.reserve(nSize * 2);
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < nSize; ++i)
    {
        strHex += kDigits[p[i] >> 4];
        strHex += kDigits[p[i] & 15];
    }
    Log("%s %s", pWhat, strHex.c_str());
}

// Appends the value as four bytes, lowest byte first, whatever the byte order of the host:
// 0x7FFA0337 becomes 37 03 FA 7F.
void Put32(Bytes& out, uint32_t uValue)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(uValue >> (8 * i)));
}

uint32_t Get32(const unsigned char* p)
{
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more
    // shifted by 24 would not fit into a signed int. The caller must make sure that four bytes are
    // there.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Builds a well-formed command frame: family word, length in bytes, body words, complement of the
// family word. The length counts the whole frame, so the three framing words give 12 and each body
// word adds 4: a state report with five body words is 32 bytes long.
Bytes Frame(uint32_t uFirst, const std::vector<uint32_t>& body)
{
    Bytes out;
    Put32(out, uFirst);
    Put32(out, static_cast<uint32_t>(12 + 4 * body.size()));
    for (uint32_t uWord : body)
        Put32(out, uWord);
    Put32(out, ~uFirst);
    return out;
}

// Sends the whole buffer, looping because send may accept fewer bytes than offered. Returns false
// as soon as a call fails, and by then part of the data may already have gone out. A size of 0
// succeeds without a call.
bool SendAll(int nSocket, const unsigned char* p, size_t nSize)
{
    // With --byte-by-byte each call carries one byte, which makes the receiver put frames together
    // from tiny pieces. Otherwise the first call offers the whole buffer.
    const size_t nStep = g_options.bByteByByte ? 1 : nSize;
    size_t nDone = 0;
    while (nDone < nSize)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE.
        const ssize_t n = ::send(nSocket, p + nDone, std::min(nStep, nSize - nDone), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

bool SendFrame(int nSocket, const Bytes& frame)
{
    // Logged before sending, so a "send" line shows the attempt and also appears when the
    // connection turns out to be gone.
    LogFrame("send", frame.data(), frame.size());
    return SendAll(nSocket, frame.data(), frame.size());
}

// True while the peer has not closed the connection.
bool PeerAlive(int nSocket)
{
    unsigned char aByte;
    // MSG_PEEK leaves any waiting byte in the queue and MSG_DONTWAIT returns at once. Only a
    // result of 0, an orderly close by the peer, counts as gone; -1 is the usual result while the
    // peer is connected and has sent nothing.
    const ssize_t n = ::recv(nSocket, &aByte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n != 0;
}

// Opens a listening socket on the loopback address and returns it, or -1 on failure. With port 0
// the system picks a free port, which BoundPort then finds out.
int Listen(int nPort)
{
    const int nSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (nSocket < 0)
        return -1;
    // Allows the port to be bound again soon after an earlier run, while old connections on it are
    // still in TIME_WAIT.
    int nOne = 1;
    ::setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    if (::bind(nSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(nSocket, 8) != 0)
    {
        ::close(nSocket);
        return -1;
    }
    return nSocket;
}

// Asks the socket for its real port. main prints this value rather than the option, as the option
// may have been 0.
int BoundPort(int nSocket)
{
    sockaddr_in addr = {};
    socklen_t nLen = sizeof(addr);
    ::getsockname(nSocket, reinterpret_cast<sockaddr*>(&addr), &nLen);
    return ntohs(addr.sin_port);
}

// ---- command port ----

void SendJunk(int nSocket)
{
    Log("# junk frames");
    // This frame and the next have a correct length and last word, so a receiver can only tell by
    // the family word that they are not for it.
    SendFrame(nSocket, Frame(kUnknownFamily, {1, 0, 0, 0, 0}));
    SendFrame(nSocket, Frame(kCameraCommand, {1, g_uTimeStamp, 0, 0, 0}));
    Bytes wrongLast = Frame(kDeviceState, {1, g_uTimeStamp, 0, 0, 0});
    // Spoils the highest byte of the closing word, which is stored last: 0x80 becomes 0xD5. Length
    // and body stay valid, so only a check of the last word reveals the damage.
    wrongLast[wrongLast.size() - 1] ^= 0x55;
    SendFrame(nSocket, wrongLast);
}

// Replies to one complete frame. ServeCommand passes frames of at least 12 bytes, so the family
// word can be read before the size is tested. In a frame the command is at byte 8 and the
// requested state at byte 16.
void Answer(int nSocket, const Bytes& frame, bool& bOversizeSent)
{
    if (g_options.bSilent)
        return;
    if (Get32(frame.data()) != kDeviceState || frame.size() < 16)
        return;
    const uint32_t uCommand = Get32(frame.data() + 8);
    if (uCommand != 3 && uCommand != 4)
        return;
    if (g_options.bOversizeCommand && !bOversizeSent)
    {
        // The flag belongs to the connection and not to the process, so each new command
        // connection gets the oversized frame once.
        bOversizeSent = true;
        Log("# oversized length");
        Bytes bad;
        Put32(bad, kDeviceState);
        Put32(bad, 4096);
        // Together with the two words above, 32 bytes go out although the length word announces
        // 4096. A receiver that believes the length takes the frames that follow for the rest of
        // this one.
        for (int i = 0; i < 6; ++i)
            Put32(bad, 0x01010101);
        SendFrame(nSocket, bad);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (g_options.bJunk)
        SendJunk(nSocket);
    if (uCommand == 3)
    {
        // The reply to a request has four body words and the report below has five. In both, the
        // state is the third body word, at byte 16.
        SendFrame(nSocket, Frame(kDeviceState, {3, g_uTimeStamp, g_uState, 0}));
    }
    else if (frame.size() >= 24)
    {
        // The state word ends at byte 20 and the closing word fills the bytes up to 24, hence the
        // size test. The new state is stored before the report goes out, so video threads can
        // start or pause even before the client has read the answer.
        const uint32_t uState = Get32(frame.data() + 16);
        g_uState = uState;
        Log("# state %u", uState);
        SendFrame(nSocket, Frame(kDeviceState, {1, g_uTimeStamp, uState, 0, 0}));
    }
}

// Runs one command connection on its own thread and closes the socket at the end. One loop does
// both jobs: it splits the incoming bytes into frames and sends the timed messages. Incoming data
// is handled first in each pass.
void ServeCommand(int nSocket)
{
    Log("# command connected");
    const Clock::time_point start = Clock::now();
    Clock::time_point nextTimeStamp = start + std::chrono::milliseconds(g_options.nTimeStampEveryMs);
    // Kept per connection, so the --report list runs again from its beginning for each new command
    // connection.
    std::vector<bool> reportDone(g_options.reports.size(), false);
    // Bytes received but not yet used. TCP keeps no frame boundaries: one read may bring half a
    // frame or several, and an incomplete rest stays here for the next read.
    Bytes buffer;
    int nFrames = 0;
    bool bOversizeSent = false;
    for (;;)
    {
        pollfd pfd = {nSocket, POLLIN, 0};
        // The 10 ms limit lets the loop reach the timers below while the client is quiet, so timed
        // messages can be late by about that much.
        const int nReady = ::poll(&pfd, 1, 10);
        if (nReady > 0)
        {
            unsigned char aChunk[4096];
            const ssize_t n = ::recv(nSocket, aChunk, sizeof(aChunk), 0);
            if (n <= 0)
            {
                Log("# command closed by the peer");
                break;
            }
            buffer.insert(buffer.end(), aChunk, aChunk + n);
            bool bBad = false;
            // Eight bytes hold the family and length words, the least needed to know where the
            // frame ends. The loop goes on because one read may complete several frames.
            while (buffer.size() >= 8)
            {
                const uint32_t uLength = Get32(buffer.data() + 4);
                // 12 is the size of a frame without a body. After a length outside the range the
                // start of the next frame cannot be found, so the connection ends instead of
                // searching for it.
                if (uLength < 12 || uLength > kMaxCommandFrame)
                {
                    LogFrame("recv-bad", buffer.data(), buffer.size());
                    bBad = true;
                    break;
                }
                if (buffer.size() < uLength)
                    break;
                const Bytes frame(buffer.begin(), buffer.begin() + uLength);
                buffer.erase(buffer.begin(), buffer.begin() + uLength);
                LogFrame("recv", frame.data(), frame.size());
                ++nFrames;
                Answer(nSocket, frame, bOversizeSent);
                // Tested after the answer, so with N = 2 the second frame is still answered before
                // the connection closes. The count includes frames that get no answer.
                if (g_options.nCloseCommandAfter > 0 && nFrames >= g_options.nCloseCommandAfter)
                {
                    bBad = true;
                    Log("# closing the command connection after %d frames", nFrames);
                    break;
                }
            }
            if (bBad)
                break;
        }
        const Clock::time_point now = Clock::now();
        if (g_options.nTimeStampEveryMs > 0 && now >= nextTimeStamp && !g_options.bSilent)
        {
            // Advances from the planned time and not from now, so delays do not add up. After a
            // long delay the missed updates follow one per pass.
            nextTimeStamp += std::chrono::milliseconds(g_options.nTimeStampEveryMs);
            ++g_uTimeStamp;
            // The time stamp update carries its value in the third body word, after a 0, while the
            // state frames carry it in the second.
            if (!SendFrame(nSocket, Frame(kDeviceState, {2, 0, g_uTimeStamp})))
                break;
        }
        for (size_t i = 0; i < g_options.reports.size(); ++i)
        {
            if (reportDone[i] || now - start < std::chrono::milliseconds(g_options.reports[i].second))
                continue;
            // Marked before sending, so a report is sent once per connection. Reports that are due
            // in the same pass go out in command-line order, and the last one decides the state
            // that remains.
            reportDone[i] = true;
            g_uState = g_options.reports[i].first;
            Log("# state %u", g_uState.load());
            if (g_options.bJunk)
                SendJunk(nSocket);
            if (!SendFrame(nSocket, Frame(kDeviceState, {1, g_uTimeStamp, g_uState, 0, 0})))
                break;
        }
    }
    ::close(nSocket);
}

// ---- video port ----

struct Yuv
{
    unsigned char y, u, v;
};

// Converts full-range RGB (0 to 255) to limited-range YCbCr, rounding by adding 0.5 before the
// cast. Red (255,0,0) gives Y 81, U 90, V 240; white gives 235, 128, 128. These are the values
// that a test compares decoded pictures with, so they must agree with the colour tags set in
// PatternEncoder::Open.
Yuv ToYuv(int r, int g, int b)
{
    // BT.601, limited range.
    const double dY = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    const double dU = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    const double dV = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
    return {static_cast<unsigned char>(dY + 0.5), static_cast<unsigned char>(dU + 0.5),
            static_cast<unsigned char>(dV + 0.5)};
}

// Paints picture number nIndex into a YUV 4:2:0 frame whose buffers are allocated and writable.
// For 640x480 the grey band covers rows 180 to 299 and the square is 120 wide. It moves 10 columns
// per picture, so picture 1 has it at x = 10, and picture 52 at x = 0 again, since 52 * 10 is the
// travel of 520.
void DrawPattern(AVFrame* pFrame, int nIndex)
{
    const int nW = pFrame->width;
    const int nH = pFrame->height;
    // Clearing the lowest bit keeps each boundary even. A chroma sample covers 2x2 pixels, so an
    // odd boundary would put two colours under one sample.
    const int nBandTop = (nH * 3 / 8) & ~1;
    const int nBandBottom = (nH * 5 / 8) & ~1;
    const int nHalf = (nW / 2) & ~1;
    const int nSide = nBandBottom - nBandTop;
    // The lower limit of 2 keeps the remainder below valid for tall, narrow pictures, where the
    // band is higher than the picture is wide. The square then stays at x = 0.
    const int nTravel = std::max(2, nW - nSide);
    const int nSquareX = ((nIndex * std::max(2, nW / 64)) % nTravel) & ~1;
    static const Yuv kRed = ToYuv(255, 0, 0), kGreen = ToYuv(0, 255, 0), kBlue = ToYuv(0, 0, 255),
                     kWhite = ToYuv(255, 255, 255), kGrey = ToYuv(128, 128, 128), kBlack = ToYuv(0, 0, 0);
    auto colourAt = [&](int x, int y) -> const Yuv& {
        if (y < nBandTop)
            return x < nHalf ? kRed : kGreen;
        if (y >= nBandBottom)
            return x < nHalf ? kBlue : kWhite;
        return (x >= nSquareX && x < nSquareX + nSide) ? kBlack : kGrey;
    };
    for (int y = 0; y < nH; ++y)
    {
        // Rows are found through linesize, which can be larger than the width because FFmpeg may
        // pad rows for alignment.
        unsigned char* pRow = pFrame->data[0] + y * pFrame->linesize[0];
        for (int x = 0; x < nW; ++x)
            pRow[x] = colourAt(x, y).y;
    }
    for (int y = 0; y < nH / 2; ++y)
    {
        unsigned char* pU = pFrame->data[1] + y * pFrame->linesize[1];
        unsigned char* pV = pFrame->data[2] + y * pFrame->linesize[2];
        for (int x = 0; x < nW / 2; ++x)
        {
            // The top left pixel stands for its 2x2 block, which is exact here because the
            // boundaries are even.
            const Yuv& c = colourAt(2 * x, 2 * y);
            pU[x] = c.u;
            pV[x] = c.v;
        }
    }
}

// Rewrites 3-byte start codes as 00 00 00 01.
Bytes LongStartCodes(const unsigned char* p, size_t nSize)
{
    Bytes out;
    out.reserve(nSize + 16);
    for (size_t i = 0; i < nSize; ++i)
    {
        // A start code gets an extra zero only if no zero precedes it: 00 00 01 becomes 00 00 00
        // 01, while an existing 00 00 00 01 is copied unchanged. H.264 payload cannot contain 00
        // 00 01 by itself, because the encoder inserts emulation prevention bytes.
        if (i + 2 < nSize && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (i == 0 || p[i - 1] != 0))
            out.push_back(0);
        out.push_back(p[i]);
    }
    return out;
}

// Wraps one libx264 encoder that turns drawn pictures into Annex-B units. An object holds one
// stream: it is opened once, then Next is called for each picture in order. Its state belongs to a
// single thread, and each video connection makes its own object, which is why each stream begins
// with a key picture.
class PatternEncoder
{
public:
    // bStill: every picture the same (the pattern of picture 0), one key
    // picture only.
    bool Open(int nWidth, int nHeight, int nFps, bool bStill = false)
    {
        m_bStill = bStill;
        const AVCodec* pCodec = avcodec_find_encoder_by_name("libx264");
        if (!pCodec)
            return false;
        m_pContext = avcodec_alloc_context3(pCodec);
        m_pContext->width = nWidth;
        m_pContext->height = nHeight;
        // One tick is one picture, so Next can use the picture number as the time stamp.
        m_pContext->time_base = AVRational{1, nFps};
        m_pContext->framerate = AVRational{nFps, 1};
        m_pContext->pix_fmt = AV_PIX_FMT_YUV420P;
        // A moving pattern gets a key picture at least once per second. The still one needs a
        // distance well above the 17 pictures that ManyPictureSource encodes, so that only the
        // first is a key picture.
        m_pContext->gop_size = bStill ? 1000 : nFps;
        // Without B-frames pictures leave the encoder in the order they went in. Together with
        // "zerolatency" below, this lets Next return the unit of the picture it has just sent.
        m_pContext->max_b_frames = 0;
        m_pContext->thread_count = 1;  // one slice per picture
        // These tags describe the conversion done in ToYuv. A decoder that follows them gets the
        // original colours back.
        m_pContext->color_range = AVCOL_RANGE_MPEG;
        m_pContext->colorspace = AVCOL_SPC_SMPTE170M;
        m_pContext->color_primaries = AVCOL_PRI_SMPTE170M;
        m_pContext->color_trc = AVCOL_TRC_SMPTE170M;
        // Private libx264 options have to be set before avcodec_open2, which reads them.
        av_opt_set(m_pContext->priv_data, "preset", "ultrafast", 0);
        av_opt_set(m_pContext->priv_data, "tune", "zerolatency", 0);
        // AV_CODEC_FLAG_GLOBAL_HEADER is not set, so libx264 writes the parameter sets into the
        // stream ahead of key pictures instead of into extradata. The client relies on this, as
        // the video channel has no other place for them.
        if (avcodec_open2(m_pContext, pCodec, nullptr) < 0)
            return false;
        m_pFrame = av_frame_alloc();
        m_pFrame->width = nWidth;
        m_pFrame->height = nHeight;
        m_pFrame->format = AV_PIX_FMT_YUV420P;
        m_pPacket = av_packet_alloc();
        return av_frame_get_buffer(m_pFrame, 0) == 0;
    }
    ~PatternEncoder()
    {
        // The FFmpeg free functions accept pointers that are still null, so this also works after
        // Open has failed half way.
        av_packet_free(&m_pPacket);
        av_frame_free(&m_pFrame);
        avcodec_free_context(&m_pContext);
    }
    // The next unit (one picture); empty on failure.
    Bytes Next()
    {
        // The encoder may still hold a reference to the buffer of the previous picture. This call
        // gives the frame a buffer of its own in that case, so drawing does not alter a picture in
        // use.
        if (av_frame_make_writable(m_pFrame) < 0)
            return Bytes();
        DrawPattern(m_pFrame, m_bStill ? 0 : m_nIndex);
        // The number goes up for still pictures too, because the encoder needs rising time stamps
        // even when the content stays the same.
        m_pFrame->pts = m_nIndex++;
        if (avcodec_send_frame(m_pContext, m_pFrame) < 0)
            return Bytes();
        Bytes unit;
        // Collects packets until the encoder asks for more input. With the settings from Open that
        // is normally one packet.
        while (avcodec_receive_packet(m_pContext, m_pPacket) == 0)
        {
            const Bytes part = LongStartCodes(m_pPacket->data, static_cast<size_t>(m_pPacket->size));
            unit.insert(unit.end(), part.begin(), part.end());
            av_packet_unref(m_pPacket);
        }
        return unit;
    }

private:
    AVCodecContext* m_pContext = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    int m_nIndex = 0;
    bool m_bStill = false;
};

// Units of many pictures of a still pattern: the key picture and 16 skipped
// pictures are encoded once. libx264's fastest preset numbers pictures modulo
// 16 (log2_max_frame_num 4, picture order type 2), so the 16 skipped
// pictures repeat in turn without a gap in the numbering.
class ManyPictureSource
{
public:
    bool Open(int nWidth, int nHeight, int nFps)
    {
        PatternEncoder encoder;
        if (!encoder.Open(nWidth, nHeight, nFps, true))
            return false;
        // Picture 0 is the key picture and 1 to 16 are the skipped ones. Any failure ends Open
        // with false, and Next must not be used then, since it expects all 17 entries.
        for (int i = 0; i < 17; ++i)
        {
            Bytes picture = encoder.Next();
            if (picture.empty())
                return false;
            m_pictures.push_back(std::move(picture));
        }
        return true;
    }
    Bytes Next(int nPictures)
    {
        Bytes unit;
        for (int i = 0; i < nPictures; ++i)
        {
            const Bytes& picture = m_pictures[m_nNext];
            unit.insert(unit.end(), picture.begin(), picture.end());
            // After picture 16 the turn goes back to 1, so the key picture is sent once per
            // stream. A first call for 20 pictures delivers 0 to 16 and then 1 to 3, and the next
            // call goes on with 4. The position is kept between units, which keeps the picture
            // numbers continuous.
            m_nNext = m_nNext == 16 ? 1 : m_nNext + 1;
        }
        return unit;
    }

private:
    std::vector<Bytes> m_pictures;
    size_t m_nNext = 0;
};

// Splits the file into access units with FFmpeg's H.264 parser and stores them in g_fileUnits.
// Returns false if the file cannot be opened or yields no unit.
bool LoadFileUnits(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    if (!file)
        return false;
    const Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const AVCodec* pCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* pParser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
    if (!pParser || !pContext)
        return false;
    size_t nPos = 0;
    for (;;)
    {
        uint8_t* pOut = nullptr;
        int nOut = 0;
        const int nLeft = static_cast<int>(data.size() - nPos);
        const int nUsed = av_parser_parse2(pParser, pContext, &pOut, &nOut, nLeft > 0 ? data.data() + nPos : nullptr,
                                           nLeft, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        // The parser may use up input without finishing a unit, so the position advances by what
        // it reports and a unit is stored only when there is output.
        nPos += static_cast<size_t>(std::max(0, nUsed));
        // Copied, because the output pointer refers to memory that is valid only until the next
        // parser call.
        if (nOut > 0)
            g_fileUnits.emplace_back(pOut, pOut + nOut);
        // The last pass calls the parser with no data, which makes it hand out the unit it was
        // still holding. Leaving the loop before that call would lose the final unit.
        if (nLeft <= 0)
            break;
    }
    av_parser_close(pParser);
    avcodec_free_context(&pContext);
    return !g_fileUnits.empty();
}

// Sends header, payload and trailer of one unit. The length word is passed separately from the
// payload so that the header can announce a wrong size. A cut above 0 sends at most that many
// payload bytes and no trailer, and 0 sends the unit whole.
bool SendUnit(int nSocket, uint32_t uIndex, uint32_t uMs, const Bytes& payload, uint32_t uLengthWord, size_t nCut)
{
    Bytes header(32, 0);
    for (int i = 0; i < 4; ++i)
    {
        header[i] = static_cast<unsigned char>(uIndex >> (8 * i));
        header[4 + i] = static_cast<unsigned char>(uMs >> (8 * i));
        header[16 + i] = static_cast<unsigned char>(uLengthWord >> (8 * i));
    }
    if (!SendAll(nSocket, header.data(), header.size()))
        return false;
    if (nCut > 0)
        return SendAll(nSocket, payload.data(), std::min(nCut, payload.size()));
    static const unsigned char aTrailer[4] = {0, 0, 0, 0};
    return SendAll(nSocket, payload.data(), payload.size()) && SendAll(nSocket, aTrailer, sizeof(aTrailer));
}

// Streams to one video connection on its own thread and closes the socket at the end. The picture
// source is chosen once: file units if there are any, then ManyPictureSource, then PatternEncoder.
// With --input, --pictures-per-unit therefore has no effect.
void ServeVideo(int nSocket, int nConnection)
{
    Log("# video connected %d", nConnection);
    std::unique_ptr<PatternEncoder> encoder;
    std::unique_ptr<ManyPictureSource> many;
    if (g_fileUnits.empty() && g_options.nPicturesPerUnit > 0)
    {
        many.reset(new ManyPictureSource);
        if (!many->Open(g_options.nWidth, g_options.nHeight, g_options.nFps))
        {
            Log("# libx264 could not be opened");
            ::close(nSocket);
            return;
        }
    }
    else if (g_fileUnits.empty())
    {
        encoder.reset(new PatternEncoder);
        if (!encoder->Open(g_options.nWidth, g_options.nHeight, g_options.nFps))
        {
            Log("# libx264 could not be opened");
            ::close(nSocket);
            return;
        }
    }
    const auto period = std::chrono::microseconds(1000000 / std::max(1, g_options.nFps));
    // Taken after the encoder has been opened, so the set-up time counts neither in the unit times
    // nor in the delay before the first picture.
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start + std::chrono::milliseconds(g_options.nFirstPictureAfterMs);
    uint32_t uSent = 0;
    bool bOversize = g_options.bOversizeVideo;
    while (PeerAlive(nSocket))
    {
        // uSent counts finished units, so N = 3 lets units 0, 1 and 2 through. The connection then
        // stays open and silent until the peer closes it.
        const bool bLimit = g_options.nUnits > 0 && uSent >= static_cast<uint32_t>(g_options.nUnits);
        const bool bStall = g_options.nStallAfter > 0 && uSent >= static_cast<uint32_t>(g_options.nStallAfter);
        if (g_uState != 1 || bLimit || bStall)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Moves the schedule along while nothing is sent. Otherwise the units missed during a
            // pause would follow in one burst when state 1 returns.
            next = Clock::now();
            continue;
        }
        std::this_thread::sleep_until(next);
        // Based on the planned time, so the average rate holds even if encoding takes a varying
        // time: 25 units per second gives steps of 40000 microseconds.
        next += period;
        // Unit number and file position come from the same counter, so each connection starts at
        // the first unit of the file and begins again after the last one.
        Bytes unit = many      ? many->Next(g_options.nPicturesPerUnit)
                   : encoder ? encoder->Next()
                             : g_fileUnits[uSent % g_fileUnits.size()];
        if (unit.empty())
            continue;
        // The delimiter goes in before the size is taken below, so the length word includes its
        // six bytes. The same holds for changes made by the parameter set rewrite.
        if (g_options.bAud)
            unit.insert(unit.begin(), {0, 0, 0, 1, 0x09, 0xF0});
        if (g_options.nSpsWidth > 0)
            unit = spsrewrite::RewriteUnit(unit, g_options.nSpsWidth, g_options.nSpsHeight);
        const uint32_t uMs = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        // With --cut-after 3, units 0 to 2 go out whole and unit 3 is cut.
        const bool bCut = g_options.nCutAfter > 0 && uSent == static_cast<uint32_t>(g_options.nCutAfter);
        uint32_t uLengthWord = static_cast<uint32_t>(unit.size());
        if (bOversize)
        {
            // Only the first unit of the connection gets the false length. Its payload is sent in
            // full, and later headers are correct again.
            bOversize = false;
            uLengthWord = 0xFFFFFFF0u;
            Log("# video oversized length");
        }
        // The cut is at least 1 because SendUnit takes 0 to mean a whole unit.
        if (!SendUnit(nSocket, uSent, uMs, unit, uLengthWord, bCut ? std::max<size_t>(1, unit.size() / 2) : 0))
            break;
        if (bCut)
        {
            Log("# video cut in unit %u", uSent);
            break;
        }
        Log("# unit %u %zu", uSent, unit.size());
        ++uSent;
    }
    Log("# video closed %d after %u units", nConnection, uSent);
    ::close(nSocket);
}

// Accepts decimal numbers from 0 to 0x7FFFFFFF and refuses empty text and trailing characters, so
// "25x" fails. The output is written only on success, and a refused option leaves its default in
// place.
bool ParseInt(const char* pText, int& nOut)
{
    char* pEnd = nullptr;
    const long nValue = std::strtol(pText, &pEnd, 10);
    if (!pText[0] || *pEnd || nValue < 0 || nValue > 0x7FFFFFFF)
        return false;
    nOut = static_cast<int>(nValue);
    return true;
}

// Reports an error on standard error and returns the exit code 2, which main passes on. Standard
// output stays free for the port lines.
int Usage(const char* pError)
{
    std::fprintf(stderr, "pavilux-devicesim: %s\nTry --help.\n", pError);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    // Keeps a write to a closed pipe, such as standard output after its reader has gone, from
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    Options& o = g_options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string strArg = argv[i];
        // Takes the next argument as the number and moves the index onto it. If there is none, it
        // fails without reading past the end.
        auto value = [&](int& nOut) {
            return i + 1 < argc && ParseInt(argv[++i], nOut);
        };
        int nValue = 0;
        if (strArg == "--help" || strArg == "-h")
        {
            std::fputs(kHelp, stdout);
            return 0;
        }
        else if (strArg == "--command-port")
        {
            if (!value(o.nCommandPort) || o.nCommandPort > 65535)
                return Usage("bad --command-port");
        }
        else if (strArg == "--video-port")
        {
            if (!value(o.nVideoPort) || o.nVideoPort > 65535)
                return Usage("bad --video-port");
        }
        else if (strArg == "--log" && i + 1 < argc)
            o.strLog = argv[++i];
        else if (strArg == "--state")
        {
            if (!value(nValue))
                return Usage("bad --state");
            o.uState = static_cast<uint32_t>(nValue);
        }
        else if (strArg == "--timestamp")
        {
            if (!value(nValue))
                return Usage("bad --timestamp");
            o.uTimeStamp = static_cast<uint32_t>(nValue);
        }
        else if (strArg == "--timestamp-every")
        {
            if (!value(o.nTimeStampEveryMs))
                return Usage("bad --timestamp-every");
        }
        else if (strArg == "--report" && i + 1 < argc)
        {
            const std::string strReport = argv[++i];
            const size_t nAt = strReport.find('@');
            int nState = 0, nMs = 0;
            if (nAt == std::string::npos || !ParseInt(strReport.substr(0, nAt).c_str(), nState)
                || !ParseInt(strReport.substr(nAt + 1).c_str(), nMs))
                return Usage("bad --report, expected STATE@MS");
            o.reports.emplace_back(static_cast<uint32_t>(nState), nMs);
        }
        else if (strArg == "--input" && i + 1 < argc)
            o.strInput = argv[++i];
        else if (strArg == "--size" && i + 1 < argc)
        {
            // The sizes must be even because the 4:2:0 chroma planes have half the width and
            // height.
            if (std::sscanf(argv[++i], "%dx%d", &o.nWidth, &o.nHeight) != 2 || o.nWidth < 16 || o.nHeight < 16
                || o.nWidth > 8192 || o.nHeight > 8192 || (o.nWidth & 1) || (o.nHeight & 1))
                return Usage("bad --size, expected even WxH from 16x16 to 8192x8192");
        }
        else if (strArg == "--fps")
        {
            if (!value(o.nFps) || o.nFps < 1 || o.nFps > 240)
                return Usage("bad --fps");
        }
        else if (strArg == "--units")
        {
            if (!value(o.nUnits))
                return Usage("bad --units");
        }
        else if (strArg == "--duration")
        {
            if (!value(o.nDuration))
                return Usage("bad --duration");
        }
        else if (strArg == "--byte-by-byte")
            o.bByteByByte = true;
        else if (strArg == "--junk")
            o.bJunk = true;
        else if (strArg == "--oversize" && i + 1 < argc)
        {
            const std::string strWhere = argv[++i];
            if (strWhere == "command")
                o.bOversizeCommand = true;
            else if (strWhere == "video")
                o.bOversizeVideo = true;
            else
                return Usage("bad --oversize, expected command or video");
        }
        else if (strArg == "--sps-size" && i + 1 < argc)
        {
            const std::string strSize = argv[++i];
            const size_t nX = strSize.find('x');
            if (nX == std::string::npos || !ParseInt(strSize.substr(0, nX).c_str(), o.nSpsWidth)
                || !ParseInt(strSize.substr(nX + 1).c_str(), o.nSpsHeight) || o.nSpsWidth < 16
                || o.nSpsHeight < 16 || o.nSpsWidth % 16 || o.nSpsHeight % 16 || o.nSpsWidth > 65536
                || o.nSpsHeight > 65536)
                return Usage("bad --sps-size, expected WxH in multiples of 16 up to 65536");
        }
        else if (strArg == "--silent")
            o.bSilent = true;
        else if (strArg == "--close-command-after")
        {
            if (!value(o.nCloseCommandAfter))
                return Usage("bad --close-command-after");
        }
        else if (strArg == "--stall-after")
        {
            if (!value(o.nStallAfter))
                return Usage("bad --stall-after");
        }
        else if (strArg == "--first-picture-after")
        {
            if (!value(o.nFirstPictureAfterMs))
                return Usage("bad --first-picture-after");
        }
        else if (strArg == "--pictures-per-unit")
        {
            if (!value(o.nPicturesPerUnit) || o.nPicturesPerUnit > 1000000)
                return Usage("bad --pictures-per-unit");
        }
        else if (strArg == "--aud")
            o.bAud = true;
        else if (strArg == "--cut-after")
        {
            if (!value(o.nCutAfter))
                return Usage("bad --cut-after");
        }
        else
        {
            // An option that needs text but is the last argument also ends up here, because its
            // branch above requires a following argument.
            return Usage(("unknown or incomplete option " + strArg).c_str());
        }
    }

    // The shared values take their start from the options once parsing is complete and before any
    // connection thread runs.
    g_uState = o.uState;
    g_uTimeStamp = o.uTimeStamp;
    if (!o.strLog.empty())
    {
        g_pLog = std::fopen(o.strLog.c_str(), "w");
        if (!g_pLog)
            return Usage("cannot open the log file");
    }
    if (!o.strInput.empty() && !LoadFileUnits(o.strInput))
        return Usage("cannot read H.264 units from the input file");
    // Checked at the start so that a missing encoder stops the program before "ready" and does not
    // show only when a video client connects. File input needs no encoder.
    if (o.strInput.empty() && !avcodec_find_encoder_by_name("libx264"))
        return Usage("FFmpeg has no libx264 encoder");

    const int nCommandListen = Listen(o.nCommandPort);
    const int nVideoListen = Listen(o.nVideoPort);
    if (nCommandListen < 0 || nVideoListen < 0)
        return Usage("cannot listen on the ports");
    // Printed after both sockets listen, so a program that waits for "ready" can connect at once.
    std::printf("command-port %d\nvideo-port %d\nready\n", BoundPort(nCommandListen), BoundPort(nVideoListen));
    // Standard output is fully buffered when it goes to a pipe. Without the flush a waiting parent
    // process would not see the lines.
    std::fflush(stdout);
    Log("# listening command %d video %d state %u", BoundPort(nCommandListen), BoundPort(nVideoListen), o.uState);

    const Clock::time_point start = Clock::now();
    int nVideoConnections = 0;
    for (;;)
    {
        if (o.nDuration > 0 && Clock::now() - start >= std::chrono::seconds(o.nDuration))
            break;
        pollfd aPoll[2] = {{nCommandListen, POLLIN, 0}, {nVideoListen, POLLIN, 0}};
        // The 100 ms limit brings the loop back to the --duration test when no one connects, so
        // the exit is late by about that much at most.
        if (::poll(aPoll, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            if (!(aPoll[i].revents & POLLIN))
                continue;
            const int nSocket = ::accept(aPoll[i].fd, nullptr, nullptr);
            if (nSocket < 0)
                continue;
            // Turns off Nagle's algorithm, so small writes leave without waiting for earlier ones
            // to be acknowledged.
            int nOne = 1;
            ::setsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
            // The thread takes over the socket and closes it itself. Detached threads are not
            // joined, so several connections can run side by side and the accept loop keeps no
            // list of them.
            if (i == 0)
                std::thread(ServeCommand, nSocket).detach();
            else
                std::thread(ServeVideo, nSocket, nVideoConnections++).detach();
        }
    }
    Log("# exit");
    // Detached threads may still write: end the process without running
    // destructors under them.
    std::fflush(nullptr);
    std::_Exit(0);
}
