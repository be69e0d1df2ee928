#pragma once
// A reference to a model object that forgets the object when it is freed. The
// pointer listens to its object: a transmission of the object runs OnChange, the
// object's destruction makes the pointer nullptr and then runs OnGone. Views keep
// the model objects they show in one of these, so nothing in a view ever reaches a
// freed object, also when another object is later made at the same address.
//
// kRadioBySerial finds a live radio of a given type by its serial; views that must
// name a model object in a widget (list items, combo entries, drags) store the
// serial and resolve it when they act.
#include "core/tk_radio.h"

#include <functional>

template <typename T> class TkObservedPtr : public TkRadio {
public:
    using TkNotify = std::function<void()>;

    TkObservedPtr() = default;
    explicit TkObservedPtr(T* aObject) { set(aObject); }
    // The base destructor ends the link without running OnGone.
    ~TkObservedPtr() override = default;

    T* get() const { return fObject; }
    T* operator->() const { return fObject; }
    explicit operator bool() const { return fObject != nullptr; }

    // Follows aObject from now on (nullptr follows nothing). Neither event runs here.
    void set(T* aObject)
    {
        if (aObject == fObject)
            return;
        TkRadio* old = fRadio;
        fObject = nullptr;
        fRadio = nullptr;
        if (old)
            StopListeningTo(old);
        fObject = aObject;
        fRadio = aObject;
        ListenTo(fRadio);
    }
    void reset() { set(nullptr); }

    // The object transmitted.
    TkNotify OnChange;
    // The object was freed; get() is already nullptr.
    TkNotify OnGone;

protected:
    void doReceive(TkRadio* sender) override
    {
        TkRadio::doReceive(sender);
        if (sender && sender == fRadio && OnChange)
            OnChange();
    }
    void doDisconnect(TkRadio* aRadio) override
    {
        TkRadio::doDisconnect(aRadio);
        if (!aRadio || aRadio != fRadio)
            return;
        fObject = nullptr;
        fRadio = nullptr;
        if (OnGone)
            OnGone();
    }

private:
    T* fObject = nullptr;
    TkRadio* fRadio = nullptr; // the same object, so the type may stay incomplete elsewhere
};

// The live radio with that serial when it is a T; nullptr otherwise.
template <typename T> T* kRadioBySerial(quint64 aSerial)
{
    return aSerial == 0 ? nullptr : dynamic_cast<T*>(kFindRadio(aSerial));
}
