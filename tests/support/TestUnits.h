#pragma once

// Collects the units a video framer or channel hands out, from whatever
// thread calls back.

#include "Camera/AndroidVideoChannel.h"

#include <QByteArray>
#include <QList>

#include <mutex>

namespace testunits
{
struct Units
{
    std::mutex mutex;
    QList<QByteArray> list;

    AndroidVideoFramer::UnitCallback Callback()
    {
        return [this](const unsigned char* pData, uint32_t uLength) {
            std::lock_guard<std::mutex> lock(mutex);
            list << QByteArray(reinterpret_cast<const char*>(pData), static_cast<int>(uLength));
        };
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }
    QByteArray At(int i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return list.value(i);
    }
    // The units so far; the list starts empty again.
    QList<QByteArray> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        QList<QByteArray> result = list;
        list.clear();
        return result;
    }
};
} // namespace testunits
