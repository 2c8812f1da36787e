#pragma once

#include <QByteArray>
#include <QtGlobal>

// Changes one environment variable for a scope and puts back what was there
// before (set or unset), whether the test passes or fails.
class ScopedEnv
{
public:
    explicit ScopedEnv(const char* pName)
        : m_pName(pName)
        , m_bWasSet(qEnvironmentVariableIsSet(pName))
        , m_oldValue(qgetenv(pName))
    {
    }
    ScopedEnv(const char* pName, const QByteArray& value)
        : ScopedEnv(pName)
    {
        Set(value);
    }
    ~ScopedEnv()
    {
        if (m_bWasSet)
            qputenv(m_pName, m_oldValue);
        else
            qunsetenv(m_pName);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const QByteArray& value) { qputenv(m_pName, value); }
    void Unset() { qunsetenv(m_pName); }

private:
    const char* m_pName;
    bool m_bWasSet;
    QByteArray m_oldValue;
};
