#pragma once

#include <functional>
#include <utility>

// Undoes a process-wide test hook when the scope ends, also when a failed ASSERT returns
// early, so the next test never finds a hook that points into a finished test.
class [[nodiscard]] RestoreGuard
{
public:
    explicit RestoreGuard(std::function<void()> restore)
        : m_restore(std::move(restore))
    {
    }
    ~RestoreGuard()
    {
        if (m_restore)
            m_restore();
    }
    RestoreGuard(const RestoreGuard &) = delete;
    RestoreGuard &operator=(const RestoreGuard &) = delete;

private:
    std::function<void()> m_restore;
};
