#pragma once
// The message of the EkPersistent a call raises ("" when it raises none).
#include "core/ek_exception.h"

#include <QString>

#include <functional>

namespace testsupport {

inline QString persistentError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EkPersistent& e) {
        return e.message();
    }
    return QString();
}

} // namespace testsupport
