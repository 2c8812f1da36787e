#pragma once

// What the V4L2 backends of the capture layers share: the capture nodes
// found through sysfs, their formats, the sysfs folders of the USB device
// behind a node, and memory-mapped streaming.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Platform
{
// ioctl, repeated while a signal interrupts it.
int Xioctl(int nFd, unsigned long uRequest, void* pArg);

// The entries of a folder without the hidden ones, sorted by name; empty
// (and *pbOk false) for a folder that cannot be read.
std::vector<std::string> ListDir(const std::string& strDir, bool* pbOk = nullptr);

// A sysfs attribute holding one hexadecimal number (at most 8 digits).
bool ReadSysfsHex(const std::string& strPath, long* pnValue);

// Whether the node offers uFourcc for capture.
bool V4L2SupportsFormat(int nFd, uint32_t uFourcc);

struct V4L2Node
{
    std::string strName;     // "video0"
    std::string strPath;     // its device file
    std::string strCard;     // the driver's name of the device
    std::string strBusInfo;  // where the device is attached
};

// The identity a capture node keeps across a replug into the same USB port
// and across runs: where the device is attached (its bus info), and, for a
// device with more than one capture node, which of them ("#2" for its
// second). The node number is not part of it: the kernel hands out another
// one when the device comes back while its old node is still held open.
std::string V4L2NodeIdentity(const std::vector<V4L2Node>& vecNodes, size_t nIndex);

// Capture nodes that stream and offer at least one of vecFormats (any format
// when it is empty), in node number order. Metadata and output nodes of the
// same camera are left out.
std::vector<V4L2Node> FindV4L2CaptureNodes(const std::string& strSysClassDir, const std::string& strDevDir,
                                           const std::vector<uint32_t>& vecFormats);

// Offers fnTry the folder a node's sysfs "device" link leads to (the USB
// interface, or for some drivers the device itself), then its parent, until
// it returns true. False when neither folder did.
bool FindInNodeUsbDirs(const std::string& strSysClassDir, const std::string& strNode,
                       const std::function<bool(const std::string& strDir)>& fnTry);

struct V4L2Mapping
{
    void* pData;
    size_t nLength;
};

// Requests nCount memory-mapped buffers, maps and queues them and starts
// streaming. On failure whatever was done is undone.
bool StartV4L2Streaming(int nFd, int nCount, std::vector<V4L2Mapping>* pMaps);
// Stops streaming, unmaps the buffers and frees them.
void StopV4L2Streaming(int nFd, std::vector<V4L2Mapping>* pMaps);
// Asks the driver to free the node's buffers; -1 (errno EBUSY) while another
// file streams from the node.
int FreeV4L2Buffers(int nFd);

// Whether an open node is a video capture node (not metadata or output).
bool IsV4L2CaptureNode(int nFd);
// A node number from its name ("video12" -> 12).
int V4L2NodeNumber(const std::string& strName);

// Waits for the next picture of a streaming node, or for nWakeFd (an
// eventfd, -1 for none) to be signalled.
enum class V4L2Wait
{
    Picture,   // a buffer can be dequeued
    Nothing,   // time-out, interruption or a wake-up
    Gone       // the device reports an error or hang-up: unplugged
};
V4L2Wait WaitForV4L2Picture(int nFd, int nWakeFd, int nTimeoutMs);
} // namespace Platform
