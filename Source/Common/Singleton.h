// Singleton: one registered instance of a class.
//
// A class T derives from Singleton<T>; its one static pointer sSingleton is
// null while no instance exists. Constructing an instance registers it (a
// second one is reported and replaces the first); destroying one clears the
// registration.
#pragma once

#include "Common/Log.h"
#include "Common/Types.h"

namespace Tavro
{

template <typename T>
class Singleton
{
public:
    static T* GetSingleton() { return sSingleton; }

protected:
    Singleton()
    {
        if (sSingleton != _null)
            ReportAssertion(L"sSingleton == _null", L"Common/Singleton.h", 32);
        sSingleton = static_cast<T*>(this);
    }

    ~Singleton() { sSingleton = _null; }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

private:
    static T* sSingleton;
};

template <typename T>
T* Singleton<T>::sSingleton = _null;

} // namespace Tavro
